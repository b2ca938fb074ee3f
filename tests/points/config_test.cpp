// The compressor configuration: item lists, compressor choice, versions,
// validation of configurations read from files, and its messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "points/compressor_config.h"

namespace morlix {
namespace {

// The part of an item that the item list test compares. The version is left out, so a list matches
// whatever versions setup() gave its items; versions have a test of their own below.
struct ItemSpec {
  LASitem::Type type;
  U16 size;
};

std::vector<ItemSpec> Items(const Morlix& config) {
  std::vector<ItemSpec> items;
  for (U16 i = 0; i < config.num_items; i++) items.push_back({config.items[i].type, config.items[i].size});
  return items;
}

// Comparing two vectors of ItemSpec calls this for each pair of elements. Lists of different
// lengths are already unequal, so a missing or surplus item fails the test as well.
bool operator==(const ItemSpec& a, const ItemSpec& b) { return a.type == b.type && a.size == b.size; }

// get_error() may return null, from which a std::string must not be built; no error then reads as
// an empty string.
std::string Error(const Morlix& config) { return config.get_error() ? config.get_error() : ""; }

TEST(ConfigSetup, ItemListsOfEveryPointFormat) {
  using T = LASitem;
  // Bytes beyond the standard items go into a trailing BYTE item, or BYTE14 for the newer types:
  // type 5 with 66 bytes has 20 + 8 + 6 + 29 = 63, leaving BYTE 3. With compatibility the older
  // items stand in and the list outgrows the size passed in: 30 bytes become 20 + 8 + 5 = 33, and
  // 38 become 20 + 8 + 6 + 7 = 41.
  struct Case {
    U8 type;
    U16 size;
    bool compatibility;
    std::vector<ItemSpec> items;
  } cases[] = {
      {0, 20, false, {{T::POINT10, 20}}},
      {0, 25, false, {{T::POINT10, 20}, {T::BYTE, 5}}},
      {1, 20, false, {{T::POINT10, 20}, {T::GPSTIME11, 8}}},  // too small: warned, assumed 28
      {2, 26, false, {{T::POINT10, 20}, {T::RGB12, 6}}},
      {3, 34, false, {{T::POINT10, 20}, {T::GPSTIME11, 8}, {T::RGB12, 6}}},
      {4, 57, false, {{T::POINT10, 20}, {T::GPSTIME11, 8}, {T::WAVEPACKET13, 29}}},
      {5, 66, false, {{T::POINT10, 20}, {T::GPSTIME11, 8}, {T::RGB12, 6}, {T::WAVEPACKET13, 29}, {T::BYTE, 3}}},
      {6, 30, false, {{T::POINT14, 30}}},
      {7, 36, false, {{T::POINT14, 30}, {T::RGB14, 6}}},
      {8, 40, false, {{T::POINT14, 30}, {T::RGBNIR14, 8}, {T::BYTE14, 2}}},
      {9, 59, false, {{T::POINT14, 30}, {T::WAVEPACKET14, 29}}},
      {10, 67, false, {{T::POINT14, 30}, {T::RGBNIR14, 8}, {T::WAVEPACKET14, 29}}},
      {8, 38, true, {{T::POINT10, 20}, {T::GPSTIME11, 8}, {T::RGB12, 6}, {T::BYTE, 7}}},
      {6, 30, true, {{T::POINT10, 20}, {T::GPSTIME11, 8}, {T::BYTE, 5}}},
  };
  for (const Case& c : cases) {
    // A new object for each row, so that compatibility mode requested by one row does not reach
    // the next.
    Morlix config;
    // The request has to precede setup(), which builds the item list from it; afterwards it is
    // refused.
    if (c.compatibility) {
      ASSERT_TRUE(config.request_compatibility_mode(1));
    }
    // setup() succeeds even for the row whose size is too small. The cast to int makes the message
    // show a number, since a U8 streams as a character.
    ASSERT_TRUE(config.setup(c.type, c.size, COMPRESSOR_NONE)) << int(c.type);
    EXPECT_EQ(config.compressor, COMPRESSOR_NONE);
    EXPECT_TRUE(Items(config) == c.items) << "point type " << int(c.type) << " size " << c.size;
  }
}

// Each refusal returns false and leaves its message in the object. The exact comparisons also show
// that a second refusal on the same object replaces the first message instead of adding to it.
TEST(ConfigSetup, RefusalsCarryTheVersionSuffix) {
  Morlix config;
  EXPECT_FALSE(config.setup(11, 30, COMPRESSOR_NONE));
  EXPECT_EQ(Error(config), "point type 11 unknown (Morlix v3.4r3)");
  EXPECT_FALSE(config.setup(1, 28, 4));
  EXPECT_EQ(Error(config), "compressor 4 not supported (Morlix v3.4r3)");
  // The calls up to the next setup() need an object that has not been set up, because that is what
  // the first two are refused for.
  Morlix fresh;
  EXPECT_FALSE(fresh.request_version(1));
  EXPECT_EQ(Error(fresh), "call setup() before requesting version (Morlix v3.4r3)");
  EXPECT_FALSE(fresh.set_chunk_size(10));
  EXPECT_EQ(Error(fresh), "call setup() before setting chunk size (Morlix v3.4r3)");
  // Mode 2 is refused for its number although the moment is right; after setup() below, mode 1 is
  // refused for the moment although its number is right.
  EXPECT_FALSE(fresh.request_compatibility_mode(2));
  EXPECT_EQ(Error(fresh), "compatibility mode larger than 1 not supported (Morlix v3.4r3)");
  ASSERT_TRUE(fresh.setup(1, 28));
  EXPECT_FALSE(fresh.request_compatibility_mode(1));
  EXPECT_EQ(Error(fresh), "request compatibility mode before calling setup() (Morlix v3.4r3)");
}

// Point type 6 takes compressor 3 and refuses 2. Point type 1 does not fail when asked for 3:
// setup() succeeds and stores 2, so a caller has to read the compressor back. For refused rows the
// chosen value is only a filler and is not compared.
TEST(ConfigSetup, CompressorChoice) {
  struct Case {
    U8 type;
    U16 size;
    U16 requested;
    bool ok;
    U16 chosen;
  } cases[] = {
      {6, 30, 2, false, 0}, {6, 30, 3, true, 3}, {1, 28, 3, true, 2}, {1, 28, 1, true, 1}, {3, 34, 2, true, 2},
  };
  for (const Case& c : cases) {
    Morlix config;
    EXPECT_EQ(config.setup(c.type, c.size, c.requested), c.ok) << int(c.type) << " " << c.requested;
    if (c.ok) {
      EXPECT_EQ(config.compressor, c.chosen);
    }
  }
}

TEST(ConfigSetup, ChunkSizeIsRestoredOnlyForChunkedCompressors) {
  Morlix config;
  // Zero marks the field, so that the test can tell whether setup() wrote to it.
  config.chunk_size = 0;
  ASSERT_TRUE(config.setup(3, 34, COMPRESSOR_POINTWISE));
  EXPECT_EQ(config.chunk_size, 0u);
  EXPECT_FALSE(config.set_chunk_size(1000)) << "pointwise streams have no chunks";
  // The refused set_chunk_size(1000) must have left zero behind; a chunked compressor replaces
  // that zero with the default of 50000.
  ASSERT_TRUE(config.setup(3, 34, COMPRESSOR_POINTWISE_CHUNKED));
  EXPECT_EQ(config.chunk_size, 50000u);
  // The largest U32 stands for variable chunks and is stored like any other size.
  EXPECT_TRUE(config.set_chunk_size(0xFFFFFFFFu));
  EXPECT_EQ(config.chunk_size, 0xFFFFFFFFu);
}

TEST(ConfigVersions, AssignedPerItemType) {
  Morlix config;
  ASSERT_TRUE(config.setup(5, 63, COMPRESSOR_POINTWISE_CHUNKED));
  EXPECT_FALSE(config.request_version(0));
  EXPECT_EQ(Error(config), "with compression version is at least 1 (Morlix v3.4r3)");
  EXPECT_FALSE(config.request_version(3));
  EXPECT_EQ(Error(config), "version larger than 2 not supported (Morlix v3.4r3)");
  ASSERT_TRUE(config.request_version(2));
  // One entry per item: 63 bytes are 20 + 8 + 6 + 29, with no BYTE item. The loop runs to
  // num_items, so a larger point size above would need a fifth entry here. The wave packet stays
  // at 1 although 2 was requested, which agrees with check() refusing WAVEPACKET13 above 1.
  const U16 expected5[] = {2, 2, 2, 1};
  for (U16 i = 0; i < config.num_items; i++) EXPECT_EQ(config.items[i].version, expected5[i]);

  Morlix plain;
  ASSERT_TRUE(plain.setup(7, 36, COMPRESSOR_NONE));
  EXPECT_FALSE(plain.request_version(1));
  EXPECT_EQ(Error(plain), "without compression version is always 0 (Morlix v3.4r3)");
  ASSERT_TRUE(plain.request_version(0));
  EXPECT_EQ(plain.items[0].version, 3) << "LAS 1.4 items always get 3";
  EXPECT_EQ(plain.items[1].version, 3);
}

TEST(ConfigCheck, ValidatesConfigurationsFromFiles) {
  // Hands the items over with set_items() instead of setup(), so that combinations setup() would
  // not produce, such as a POINT10 of 21 bytes, reach check().
  auto configured = [](std::vector<LASitem> items) {
    auto config = std::make_unique<Morlix>();
    config->set_items(static_cast<U16>(items.size()), items.data());
    return config;
  };
  using T = LASitem;
  // A point size of 0 turns off the comparison with the sum of the items: the same 34 bytes pass
  // with 34 and with 0 but fail with 35. The single-item rows use 0, which leaves the item's own
  // size or version as the only thing to refuse. The last row's message lists type, size and
  // version in that order.
  struct Case {
    std::vector<LASitem> items;
    U16 point_size;
    const char* error;  // null: passes
  } cases[] = {
      {{{T::POINT10, 20, 2}, {T::GPSTIME11, 8, 2}, {T::RGB12, 6, 2}}, 34, nullptr},
      {{{T::POINT10, 20, 2}, {T::GPSTIME11, 8, 2}, {T::RGB12, 6, 2}}, 0, nullptr},
      {{{T::POINT10, 20, 2}, {T::GPSTIME11, 8, 2}, {T::RGB12, 6, 2}}, 35,
       "point has size of 35 but items only add up to 34 bytes"},
      {{{T::POINT10, 21, 2}}, 0, "POINT10 has size != 20"},
      {{{T::POINT10, 20, 3}}, 0, "POINT10 has version > 2"},
      {{{T::BYTE, 0, 2}}, 0, "BYTE has size < 1"},
      {{{T::WAVEPACKET13, 29, 2}}, 0, "WAVEPACKET13 has version > 1"},
      {{{T::POINT14, 30, 1}}, 0, "POINT14 has version != 0 and != 2 and != 3 and != 4"},
      {{{T::WAVEPACKET14, 29, 2}}, 0, "WAVEPACKET14 has version != 0 and != 3 and != 4"},
      {{{T::BYTE14, 4, 5}}, 0, "BYTE14 has version != 0 and != 2 and != 3 and != 4"},
      {{{static_cast<T::Type>(3), 7, 1}}, 0, "item unknown (3,7,1)"},
  };
  for (const Case& c : cases) {
    auto config = configured(c.items);
    const bool passed = config->check(c.point_size);
    EXPECT_EQ(passed, c.error == nullptr) << (c.error ? c.error : "should pass");
    if (c.error) {
      EXPECT_EQ(Error(*config), std::string(c.error) + " (Morlix v3.4r3)");
    }
  }
  // This object has no items at any point, yet the compressor and then the coder are reported
  // first. Each fault is removed before the next check, which pins the order in which check()
  // looks at them.
  Morlix bad;
  bad.compressor = 4;
  EXPECT_FALSE(bad.check(0));
  EXPECT_EQ(Error(bad), "compressor 4 not supported (Morlix v3.4r3)");
  bad.compressor = 2;
  bad.coder = 1;
  EXPECT_FALSE(bad.check(0));
  EXPECT_EQ(Error(bad), "coder 1 not supported (Morlix v3.4r3)");
  bad.coder = 0;
  EXPECT_FALSE(bad.check(0));
  EXPECT_EQ(Error(bad), "number of items cannot be zero (Morlix v3.4r3)");
}

// Point type 3 with 34 bytes has three items (POINT10, GPSTIME11, RGB12), so 34 + 3 * 6 = 52.
TEST(ConfigPayload, SizeIs34PlusSixPerItem) {
  Morlix config;
  ASSERT_TRUE(config.setup(3, 34));
  EXPECT_EQ(config.payload_size(), 52u);
}

}  // namespace
}  // namespace morlix
