// BpfProgram: a classic BPF program over seccomp's view of a system call
// (struct seccomp_data), written one instruction at a time into a fixed
// array, so that building one allocates nothing.
//
// Jumps are relative and short (at most 255 instructions ahead), as classic
// BPF has them. A program that would grow past kMaxLength keeps its first
// kMaxLength instructions and reports overflowed(); the kernel would refuse
// it anyway. Not thread-safe; a value type.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace porch::sandbox {

class BpfProgram {
 public:
  static constexpr size_t kMaxLength = 512;

  // Loads the system call's number, its architecture, or the lower 32 bits
  // of argument `i` (0 to 5) into the accumulator.
  void LoadNr() { LoadWord(offsetof(seccomp_data, nr)); }
  void LoadArch() { LoadWord(offsetof(seccomp_data, arch)); }
  void LoadArgLow(int i) { LoadWord(ArgOffset(i)); }

  // Skips `ifTrue` instructions when the accumulator equals `k` (is at
  // least `k`, has a bit of `k` set), else `ifFalse` instructions.
  void JumpIfEqual(uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
    Add(BPF_JMP | BPF_JEQ | BPF_K, ifTrue, ifFalse, k);
  }
  void JumpIfAtLeast(uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
    Add(BPF_JMP | BPF_JGE | BPF_K, ifTrue, ifFalse, k);
  }
  void JumpIfAnyBit(uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
    Add(BPF_JMP | BPF_JSET | BPF_K, ifTrue, ifFalse, k);
  }
  // Ends the program with a seccomp action (SECCOMP_RET_ALLOW, ...).
  void Return(uint32_t action) { Add(BPF_RET | BPF_K, 0, 0, action); }

  const sock_filter* data() const { return code_.data(); }
  size_t size() const { return size_; }
  bool overflowed() const { return overflowed_; }
  // The program as the seccomp and prctl calls take it.
  sock_fprog View() const {
    return sock_fprog{static_cast<unsigned short>(size_), const_cast<sock_filter*>(code_.data())};
  }

 private:
  static constexpr uint32_t ArgOffset(int i) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(i));
  }
  void LoadWord(uint32_t offset) { Add(BPF_LD | BPF_W | BPF_ABS, 0, 0, offset); }
  void Add(uint16_t code, uint8_t jt, uint8_t jf, uint32_t k) {
    if (size_ == kMaxLength) {
      overflowed_ = true;
      return;
    }
    code_[size_++] = sock_filter{code, jt, jf, k};
  }

  std::array<sock_filter, kMaxLength> code_{};
  size_t size_ = 0;
  bool overflowed_ = false;
};

}  // namespace porch::sandbox
