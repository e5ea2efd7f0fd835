/*
 * Checks the reuse order and the cap of FreeList with an element type that counts its living
 * instances, so a leak or a wrong delete shows in the count.
 */
#include "lib/base/free_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace porch {
namespace {

struct Counted {
  Counted() { ++live; }
  explicit Counted(int v) : value(v) { ++live; }
  ~Counted() { --live; }
  int value = 0;
  static inline int live = 0;
};

TEST(FreeList, TakesBackWhatWasGivenLastFirst) {
  FreeList<Counted, 4> list;
  Counted* a = list.Take(7);
  EXPECT_EQ(a->value, 7);
  Counted* b = list.Take();
  list.Give(a);
  list.Give(b);
  EXPECT_EQ(list.Take(), b);
  // The 1 is ignored: arguments matter only when the list is empty.
  EXPECT_EQ(list.Take(1), a);  // kept as given back: no new object
  EXPECT_EQ(a->value, 7);
  delete a;
  delete b;
  EXPECT_EQ(Counted::live, 0);
}

TEST(FreeList, KeepsAtMostTheCapAndDeletesTheRestAndWhatItKeeps) {
  {
    FreeList<Counted, 4> list;
    std::vector<Counted*> taken;
    for (int i = 0; i < 10; ++i) taken.push_back(list.Take());
    EXPECT_EQ(Counted::live, 10);
    // The first four are kept and the other six deleted at once.
    for (Counted* c : taken) list.Give(c);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(Counted::live, 4);
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
}  // namespace porch
