/*
 * Checks which item lists layered_record::Matches accepts and what it writes into the Shape for
 * them. The test walks a table in which each row pairs a list of items with the expected answer
 * and, for accepted lists, the expected shape. No point is coded here, so the items need nothing
 * beyond type, size and version.
 */
#include "codecs/layered_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace morlix {
namespace {

LASitem Item(LASitem::Type type, U16 size, U16 version) {
  LASitem item;
  item.type = type;
  item.size = size;
  item.version = version;
  return item;
}

// The record coder takes every item's version from the core: a point whose
// items mix versions, or that has an item it does not code, keeps a coder
// per item. (The bytes the record codes are those of the items one by one:
// the golden files of formats 6 to 8 hold them to that.)
TEST(LayeredRecordTest, MatchesOnlyTheCombinationsItCodes) {
  // The refused rows step away from these items one property at a time, such as 28 bytes instead
  // of 30 for the core, so that a wrong answer points at the rule that slipped.
  const LASitem core3 = Item(LASitem::POINT14, 30, 3);
  const LASitem core4 = Item(LASitem::POINT14, 30, 4);
  const LASitem rgb3 = Item(LASitem::RGB14, 6, 3);
  const LASitem nir3 = Item(LASitem::RGBNIR14, 8, 3);
  const LASitem nir4 = Item(LASitem::RGBNIR14, 8, 4);
  const LASitem bytes3 = Item(LASitem::BYTE14, 5, 3);
  const LASitem bytes4 = Item(LASitem::BYTE14, 5, 4);
  const LASitem wave3 = Item(LASitem::WAVEPACKET14, 29, 3);
  struct Case {
    const char* name;
    std::vector<LASitem> items;
    bool matches;
    // RGBNIR14 sets colour as well as nir, while RGB14 sets colour alone. In refused rows these
    // columns are only filler.
    bool version4, colour, nir;
    // The size of the BYTE14 item, 5 in the rows that have one, and 0 without such an item.
    U32 extra_bytes;
  };
  const Case cases[] = {
      {"format 6", {core3}, true, false, false, false, 0},
      {"format 6, version 4", {core4}, true, true, false, false, 0},
      {"format 7", {core3, rgb3}, true, false, true, false, 0},
      {"format 8 with extra bytes", {core3, nir3, bytes3}, true, false, true, true, 5},
      {"format 8, version 4, with extra bytes", {core4, nir4, bytes4}, true, true, true, true, 5},
      {"format 6 with extra bytes", {core4, bytes4}, true, true, false, false, 5},
      {"no items", {}, false, false, false, false, 0},
      {"core version 2", {Item(LASitem::POINT14, 30, 2)}, false, false, false, false, 0},
      {"colour of another version", {core3, Item(LASitem::RGB14, 6, 4)}, false, false, false, false, 0},
      {"bytes of another version", {core4, nir4, bytes3}, false, false, false, false, 0},
      {"core of another size", {Item(LASitem::POINT14, 28, 3)}, false, false, false, false, 0},
      {"colour of another size", {core3, Item(LASitem::RGB14, 8, 3)}, false, false, false, false, 0},
      {"no extra bytes in a byte item", {core3, Item(LASitem::BYTE14, 0, 3)}, false, false, false, false, 0},
      {"wave packet (format 9)", {core3, wave3}, false, false, false, false, 0},
      {"wave packet after the colour (format 10)", {core3, nir3, wave3}, false, false, false, false, 0},
      {"bytes before the colour", {core3, bytes3, rgb3}, false, false, false, false, 0},
      {"two colour items", {core3, rgb3, nir3}, false, false, false, false, 0},
      {"colour first", {rgb3, core3}, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layered_record::Shape shape;
    // The assertion ends the test at the first wrong answer, because the shape checks below mean
    // something only once the answer is right. The row without items passes a count of 0, so its
    // pointer must not be read.
    ASSERT_EQ(layered_record::Matches(static_cast<U32>(c.items.size()), c.items.data(), &shape), c.matches);
    if (!c.matches) continue;
    EXPECT_EQ(shape.version4, c.version4);
    EXPECT_EQ(shape.colour, c.colour);
    EXPECT_EQ(shape.nir, c.nir);
    EXPECT_EQ(shape.extra_bytes, c.extra_bytes);
  }
}

}  // namespace
}  // namespace morlix
