// Extra-bytes descriptors: sizes, offsets, and loading from the header.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/handle.h"
#include "las/las_attributer.h"
#include "morlix.h"

namespace morlix {
namespace {

TEST(AttributeSize, FollowsTheDataType) {
  struct Case {
    U8 data_type;
    U8 options;
    // Type 0 takes its size from the options byte. Types above 10 hold several values of a basic
    // type: 14 is two of type 4, 2 * 2 = 4 bytes, and 30 is three of type 10, 3 * 8 = 24.
    I32 size;
  } cases[] = {{0, 5, 5}, {1, 0, 1}, {4, 0, 2}, {9, 0, 4}, {10, 0, 8}, {14, 0, 4}, {30, 0, 24}, {31, 0, 4}};
  for (const Case& c : cases) {
    LASattribute d = LASattribute::make(c.data_type, "a", nullptr);
    d.options = c.options;
    EXPECT_EQ(d.size(), c.size) << int(c.data_type);
  }
}

TEST(Attributer, AddRemoveKeepStartsConsistent) {
  LASattributer set;
  EXPECT_EQ(set.add_descriptor(LASattribute::make(4, "i16", nullptr)), 0);
  EXPECT_EQ(set.add_descriptor(LASattribute::make(1, "u8a", nullptr)), 1);
  EXPECT_EQ(set.add_descriptor(LASattribute::make(1, "u8b", nullptr)), 2);
  // A start is the sum of the sizes before it: 0, then 2 after the I16, then 3.
  EXPECT_EQ(set.starts[1], 2);
  EXPECT_EQ(set.starts[2], 3);
  EXPECT_EQ(set.total_size(), 4);
  EXPECT_EQ(set.add_descriptor(LASattribute::make(0, "zero", nullptr)), -1) << "size 0 is refused";

  // Removing the 2-byte attribute moves the later ones down by one index and by 2 bytes.
  ASSERT_TRUE(set.remove_descriptor(0));
  EXPECT_EQ(set.starts[0], 0);
  EXPECT_EQ(set.starts[1], 1);
  EXPECT_EQ(set.total_size(), 2);
  EXPECT_EQ(set.find_by_name("u8b"), 1);
  // Index 2 equals the count by now and is refused.
  EXPECT_FALSE(set.remove_descriptor(2));
  EXPECT_FALSE(set.remove_descriptor(-1));
  // Index 0 is removed twice because the last attribute moves into the freed place.
  ASSERT_TRUE(set.remove_descriptor(0));
  ASSERT_TRUE(set.remove_descriptor(0));
  EXPECT_EQ(set.descriptor_count, 0);
  EXPECT_EQ(set.total_size(), 0);
}

TEST(Attributer, NamesAreTextsOfAtMost32Characters) {
  LASattributer set;
  set.add_descriptor(LASattribute::make(1, "LAS 1.4 scan angle", "d"));
  const char full[] = "abcdefghijklmnopqrstuvwxyz012345";  // exactly 32, no terminator on disk
  set.add_descriptor(LASattribute::make(1, full, nullptr));
  EXPECT_EQ(set.find_by_name("LAS 1.4 scan angle"), 0);
  EXPECT_EQ(set.find_by_name("LAS 1.4 scan"), -1);
  EXPECT_EQ(set.find_by_name(full), 1);
  // This name has 33 characters and shares the first 32 with the stored one, so a lookup that cut
  // its argument would wrongly find it.
  EXPECT_EQ(set.find_by_name("abcdefghijklmnopqrstuvwxyz0123456"), -1);
}

TEST(Attributer, SetHeaderLoadsDescriptorsFromTheExtraBytesRecord) {
  struct Case {
    // A descriptor takes 192 bytes and a partial one at the end is ignored: 383 bytes give 1. With
    // 191 there is none, yet the attributer must exist.
    U16 length;
    I32 count;
  } cases[] = {{384, 2}, {383, 1}, {200, 1}, {191, 0}};
  for (const Case& c : cases) {
    std::vector<U8> payload(c.length, 0);
    // Byte 2 of a descriptor is its data type. Left at 0 with options 0, the attribute would have
    // size 0 and be refused.
    for (size_t i = 0; i + 192 <= payload.size(); i += 192) payload[i + 2] = 1;  // U8 attributes
    morlix_vlr_struct vlr = {};
    strcpy(vlr.user_id, "LASF_Spec");
    vlr.record_id = 4;
    vlr.record_length_after_header = c.length;
    vlr.data = payload.data();
    morlix_POINTER pointer;
    ASSERT_EQ(morlix_create(&pointer), 0);
    morlix_header_struct header;
    morlix_header_struct* own;
    morlix_get_header_pointer(pointer, &own);
    // The changes go into a copy, so the handle sees them through morlix_set_header alone.
    header = *own;
    header.number_of_variable_length_records = 1;
    header.vlrs = &vlr;
    ASSERT_EQ(morlix_set_header(pointer, &header), 0);
    const morlix_dll* dll = static_cast<morlix_dll*>(pointer);
    ASSERT_TRUE(dll->attributer != nullptr) << c.length;
    EXPECT_EQ(dll->attributer->descriptor_count, c.count) << c.length;
    morlix_destroy(pointer);
  }
}

}  // namespace
}  // namespace morlix
