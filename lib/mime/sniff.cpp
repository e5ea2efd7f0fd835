// Content sniffing: the rules for a resource of unknown type, with scriptable
// types (HTML, XML, PDF) included, over at most the first 512 bytes.
//
// Every test lives in kRules, in the order the tests are run; the first rule
// that matches gives the type. After the rules, content without a binary data
// byte is plain text and anything else is "application/octet-stream".

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/base/hex.h"
#include "lib/mime/mime.h"

namespace porch::mime {
namespace {

constexpr size_t kSniffLength = 512;

// A byte string written as hex pairs separated by spaces ("3C 21 44").
struct Bytes {
  std::array<uint8_t, 36> b{};
  size_t n = 0;
};

consteval int HexDigit(char c) {
  int v = HexDigitValue(c);
  if (v < 0) throw "bad hex digit";  // not a constant expression: fails the build
  return v;
}

consteval Bytes Hex(std::string_view text) {
  Bytes out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || out.n >= out.b.size()) throw "bad hex string";
    out.b[out.n++] = static_cast<uint8_t>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1]));
    i += 2;
  }
  return out;
}

using Data = const uint8_t*;

// One sniffing rule: either a byte pattern or a test procedure.
//
// A pattern matches when the content is at least as long as the pattern
// (counting the terminator), and, from the first byte that is not white space
// (when skipWhitespace) or from the start, every byte ANDed with the mask byte
// equals the pattern byte. An empty mask means every byte must be equal. With
// tagEnd the pattern must be followed by a space or ">".
struct Rule {
  Bytes pattern;
  Bytes mask;
  bool skipWhitespace = false;
  bool tagEnd = false;
  bool (*test)(Data d, size_t n) = nullptr;
  std::string_view type;
};

consteval Rule Html(std::string_view pattern, std::string_view mask) {
  return Rule{Hex(pattern), Hex(mask), true, true, nullptr, "text/html; charset=utf-8"};
}

consteval Rule Pattern(std::string_view pattern, std::string_view mask, std::string_view type) {
  return Rule{Hex(pattern), Hex(mask), false, false, nullptr, type};
}

consteval Rule Test(bool (*test)(Data, size_t), std::string_view type) {
  return Rule{Bytes{}, Bytes{}, false, false, test, type};
}

uint32_t ReadBigEndian32(Data d) {
  return (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
}

bool IsMp4(Data d, size_t n) {
  if (n < 12) return false;
  uint32_t boxSize = ReadBigEndian32(d);
  if (n < boxSize || boxSize % 4 != 0) return false;
  if (d[4] != 'f' || d[5] != 't' || d[6] != 'y' || d[7] != 'p') return false;
  auto isMp4Brand = [d](size_t i) { return d[i] == 'm' && d[i + 1] == 'p' && d[i + 2] == '4'; };
  if (isMp4Brand(8)) return true;  // major brand
  // Compatible brands follow the minor version at 12..15. boxSize is a
  // multiple of 4 and at most n, so i + 2 < n.
  for (size_t i = 16; i < boxSize; i += 4) {
    if (isMp4Brand(i)) return true;
  }
  return false;
}

// The width of an EBML variable-length number from its first byte: one plus
// the number of leading zero bits, at most 8.
size_t EbmlNumberWidth(uint8_t first) {
  size_t width = 1;
  for (uint8_t bit = 0x80; bit != 0 && (first & bit) == 0; bit >>= 1) ++width;
  return width > 8 ? 8 : width;
}

bool IsWebm(Data d, size_t n) {
  if (n < 4 || d[0] != 0x1A || d[1] != 0x45 || d[2] != 0xDF || d[3] != 0xA3) return false;
  // Look for the DocType element (ID 42 82) among the first header bytes and
  // check that its value, after any zero padding, is "webm".
  for (size_t i = 4; i < n && i < 38; ++i) {
    if (d[i] != 0x42 || i + 1 >= n || d[i + 1] != 0x82) continue;
    size_t j = i + 2;
    if (j >= n) return false;
    j += EbmlNumberWidth(d[j]);
    if (j + 4 >= n) return false;
    while (j < n && d[j] == 0x00) ++j;
    if (j + 4 <= n && d[j] == 'w' && d[j + 1] == 'e' && d[j + 2] == 'b' && d[j + 3] == 'm') {
      return true;
    }
  }
  return false;
}

// MPEG audio frame header at offset s: frame sync, Layer III, a usable bit
// rate index and sample-rate index.
bool IsMp3FrameHeader(Data d, size_t n, size_t s) {
  if (s + 4 > n) return false;
  if (d[s] != 0xFF || (d[s + 1] & 0xE0) != 0xE0) return false;
  if (((d[s + 1] >> 1) & 0x03) != 0x01) return false;  // layer bits 01: Layer III
  if ((d[s + 2] >> 4) == 0x0F) return false;           // bit rate index 15 is invalid
  if (((d[s + 2] >> 2) & 0x03) == 0x03) return false;  // sample-rate index 3 is reserved
  return true;
}

// Bit rates in bit/s by index (0 is "free format", which gives no frame size).
constexpr uint32_t kMpeg1Layer3BitRates[16] = {0,      32000,  40000,  48000,  56000,  64000,
                                               80000,  96000,  112000, 128000, 160000, 192000,
                                               224000, 256000, 320000, 0};
constexpr uint32_t kMpeg2Layer3BitRates[16] = {0,      8000,   16000,  24000, 32000, 40000,
                                               48000,  56000,  64000,  80000, 96000, 112000,
                                               128000, 144000, 160000, 0};
constexpr uint32_t kMpeg1SampleRates[4] = {44100, 48000, 32000, 0};

// MP3 without an ID3 tag: a Layer III frame header at offset 0 and a second
// one exactly one frame later. The frame length comes from the first header
// the way real encoders lay frames out: MPEG-1 (version bit 0 set) uses the
// MPEG-1 bit-rate table and 144 * bitrate / rate; MPEG-2 and MPEG-2.5 use the
// lower bit-rate table and 72 * bitrate / rate, with the sample rate halved
// (MPEG-2) or quartered (MPEG-2.5); a padding bit adds one byte. The second
// header must start inside the buffer with room for all four bytes.
//
// The MIME Sniffing Standard's text for this test swaps the two version
// cases, never adjusts the sample rate and bounds the second header against a
// negative number, so read literally it never matches a real file. This code
// follows the evident intent, which recognises real MPEG Layer III streams.
bool IsMp3WithoutId3(Data d, size_t n) {
  if (!IsMp3FrameHeader(d, n, 0)) return false;
  uint32_t version = (d[1] >> 3) & 0x03;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
  uint32_t bitRateIndex = d[2] >> 4;
  uint32_t rateIndex = (d[2] >> 2) & 0x03;
  uint32_t padding = (d[2] >> 1) & 0x01;
  bool mpeg1 = (version & 1) != 0;
  uint32_t bitRate =
      mpeg1 ? kMpeg1Layer3BitRates[bitRateIndex] : kMpeg2Layer3BitRates[bitRateIndex];
  uint32_t rate = kMpeg1SampleRates[rateIndex];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  uint32_t scale = mpeg1 ? 144 : 72;
  size_t frameSize = uint64_t{bitRate} * scale / rate + padding;
  if (frameSize < 4 || frameSize + 4 >= n) return false;
  return IsMp3FrameHeader(d, n, frameSize);
}

// clang-format off
constexpr Rule kRules[] = {
    // Scriptable types. HTML tags are found after leading white space and
    // must be followed by a space or ">"; letters match in either case.
    Html("3C 21 44 4F 43 54 59 50 45 20 48 54 4D 4C", "FF FF DF DF DF DF DF DF DF FF DF DF DF DF"),  // <!DOCTYPE HTML
    Html("3C 48 54 4D 4C",       "FF DF DF DF DF"),        // <HTML
    Html("3C 48 45 41 44",       "FF DF DF DF DF"),        // <HEAD
    Html("3C 53 43 52 49 50 54", "FF DF DF DF DF DF DF"),  // <SCRIPT
    Html("3C 49 46 52 41 4D 45", "FF DF DF DF DF DF DF"),  // <IFRAME
    Html("3C 48 31",             "FF DF FF"),              // <H1
    Html("3C 44 49 56",          "FF DF DF DF"),           // <DIV
    Html("3C 46 4F 4E 54",       "FF DF DF DF DF"),        // <FONT
    Html("3C 54 41 42 4C 45",    "FF DF DF DF DF DF"),     // <TABLE
    Html("3C 41",                "FF DF"),                 // <A
    Html("3C 53 54 59 4C 45",    "FF DF DF DF DF DF"),     // <STYLE
    Html("3C 54 49 54 4C 45",    "FF DF DF DF DF DF"),     // <TITLE
    Html("3C 42",                "FF DF"),                 // <B
    Html("3C 42 4F 44 59",       "FF DF DF DF DF"),        // <BODY
    Html("3C 42 52",             "FF DF DF"),              // <BR
    Html("3C 50",                "FF DF"),                 // <P
    Html("3C 21 2D 2D",          ""),                      // <!--
    {Hex("3C 3F 78 6D 6C"), Hex(""), true, false, nullptr, "text/xml; charset=utf-8"},  // <?xml
    Pattern("25 50 44 46 2D", "", "application/pdf"),  // %PDF-

    // PostScript and byte-order marks.
    Pattern("25 21 50 53 2D 41 64 6F 62 65 2D", "", "application/postscript"),  // %!PS-Adobe-
    Pattern("FE FF 00 00", "FF FF 00 00", "text/plain; charset=utf-16be"),
    Pattern("FF FE 00 00", "FF FF 00 00", "text/plain; charset=utf-16le"),
    Pattern("EF BB BF 00", "FF FF FF 00", "text/plain; charset=utf-8"),

    // Images.
    Pattern("00 00 01 00", "", "image/x-icon"),
    Pattern("00 00 02 00", "", "image/x-icon"),
    Pattern("42 4D", "", "image/bmp"),                    // BM
    Pattern("47 49 46 38 37 61", "", "image/gif"),        // GIF87a
    Pattern("47 49 46 38 39 61", "", "image/gif"),        // GIF89a
    Pattern("52 49 46 46 00 00 00 00 57 45 42 50 56 50",
            "FF FF FF FF 00 00 00 00 FF FF FF FF FF FF", "image/webp"),  // RIFF....WEBPVP
    Pattern("89 50 4E 47 0D 0A 1A 0A", "", "image/png"),
    Pattern("FF D8 FF", "", "image/jpeg"),

    // Audio and video.
    Pattern("46 4F 52 4D 00 00 00 00 41 49 46 46",
            "FF FF FF FF 00 00 00 00 FF FF FF FF", "audio/aiff"),  // FORM....AIFF
    Pattern("49 44 33", "", "audio/mpeg"),                         // ID3
    Pattern("4F 67 67 53 00", "", "application/ogg"),              // OggS NUL
    Pattern("4D 54 68 64 00 00 00 06", "", "audio/midi"),          // MThd, length 6
    Pattern("52 49 46 46 00 00 00 00 41 56 49 20",
            "FF FF FF FF 00 00 00 00 FF FF FF FF", "video/avi"),   // RIFF....AVI
    Pattern("52 49 46 46 00 00 00 00 57 41 56 45",
            "FF FF FF FF 00 00 00 00 FF FF FF FF", "audio/wave"),  // RIFF....WAVE
    Test(IsMp4, "video/mp4"),
    Test(IsWebm, "video/webm"),
    Test(IsMp3WithoutId3, "audio/mpeg"),

    // Fonts.
    Pattern("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 4C 50",
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF",
            "application/vnd.ms-fontobject"),  // Embedded OpenType: "LP" at 34
    Pattern("00 01 00 00", "", "font/ttf"),
    Pattern("4F 54 54 4F", "", "font/otf"),         // OTTO
    Pattern("74 74 63 66", "", "font/collection"),  // ttcf
    Pattern("77 4F 46 46", "", "font/woff"),        // wOFF
    Pattern("77 4F 46 32", "", "font/woff2"),       // wOF2

    // Archives.
    Pattern("1F 8B 08", "", "application/x-gzip"),
    Pattern("50 4B 03 04", "", "application/zip"),                          // PK ETX EOT
    Pattern("52 61 72 21 1A 07 00", "", "application/x-rar-compressed"),  // Rar! SUB BEL NUL

    // WebAssembly module. Before the binary-byte test, since 00 is binary.
    Pattern("00 61 73 6D", "", "application/wasm"),  // NUL asm
};
// clang-format on

constexpr bool CheckRules() {
  for (const Rule& r : kRules) {
    if (r.test != nullptr) continue;
    if (r.pattern.n == 0 || (r.mask.n != 0 && r.mask.n != r.pattern.n)) return false;
  }
  return true;
}
static_assert(CheckRules(), "each pattern needs a mask of its own length, or none");

// 09 0A 0C 0D 20
constexpr bool IsWhitespace(uint8_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// True when d[0..n) holds a binary data byte: 00-08 0B 0E-1A 1C-1F, that is a
// byte below 20 other than 09 0A 0C 0D 1B. Written as byte masks without
// branches or an early exit, so the compiler vectorises the loop; n is at
// most 512.
bool HasBinaryByte(Data d, size_t n) {
  uint8_t found = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = d[i];
    auto all = [](bool b) { return static_cast<uint8_t>(-static_cast<int>(b)); };
    uint8_t control = all(c < 0x20);
    uint8_t text =
        all(c == 0x09) | all(c == 0x0A) | all(c == 0x0C) | all(c == 0x0D) | all(c == 0x1B);
    found |= static_cast<uint8_t>(control & ~text);
  }
  return found != 0;
}

// `textStart` is the index of the first byte that is not white space.
bool MatchesPattern(const Rule& r, Data d, size_t n, size_t textStart) {
  size_t k = r.pattern.n + (r.tagEnd ? 1 : 0);
  if (n < k) return false;
  size_t s = r.skipWhitespace ? textStart : 0;
  if (k > n - s) return false;
  for (size_t p = 0; p < r.pattern.n; ++p) {
    uint8_t m = r.mask.n == 0 ? 0xFF : r.mask.b[p];
    if ((d[s + p] & m) != r.pattern.b[p]) return false;
  }
  if (r.tagEnd) {
    uint8_t t = d[s + r.pattern.n];
    if (t != 0x20 && t != 0x3E) return false;
  }
  return true;
}

}  // namespace

std::string_view Sniff(std::string_view data) {
  const size_t n = data.size() < kSniffLength ? data.size() : kSniffLength;
  Data d = reinterpret_cast<Data>(data.data());
  size_t textStart = 0;
  while (textStart < n && IsWhitespace(d[textStart])) ++textStart;

  for (const Rule& r : kRules) {
    bool matched = r.test != nullptr ? r.test(d, n) : MatchesPattern(r, d, n, textStart);
    if (matched) return r.type;
  }
  return HasBinaryByte(d, n) ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace porch::mime
