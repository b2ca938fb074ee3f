// The counts a writer puts into the header at closing when a file holds
// more points than 32 bits count.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/handle.h"
#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"

namespace {

template <typename T>
T ValueIn(const std::vector<unsigned char>& file, size_t offset) {
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// The tally is seeded past 2^32 (writing that many points would take
// minutes). LAS 1.4 keeps the count in its 64-bit fields and sets the legacy
// ones to 0; an older header has no place for it, and closing says so
// rather than writing a count that wrapped.
TEST(HeaderCounts, MorePointsThan32BitsCount) {
  constexpr uint64_t kBeyond = uint64_t{1} << 32;
  const struct {
    int minor, format, record_size, header_size;
    const char* error;  // of closing, or null
  } cases[] = {
      {4, 1, 28, 375, nullptr},
      {4, 6, 30, 375, nullptr},
      {2, 1, 28, 227, "a LAS 1.2 header cannot count 4294967299 points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("LAS 1." + std::to_string(c.minor) + " point format " + std::to_string(c.format));
    const std::string path = morlix_test::TempPath("many-points.las");
    morlix_test::Handle writer;
    morlix_header_struct* h = writer.Header();
    h->version_minor = static_cast<uint8_t>(c.minor);
    h->header_size = h->offset_to_point_data = static_cast<uint16_t>(c.header_size);
    ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), static_cast<uint8_t>(c.format),
                                             static_cast<uint16_t>(c.record_size)),
              0);
    ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 0), 0) << writer.Error();
    morlix_point_struct* p = writer.Point();
    for (int r : {1, 1, 2}) {
      p->return_number = p->extended_return_number = static_cast<uint8_t>(r);
      p->number_of_returns = p->extended_number_of_returns = 2;
      ASSERT_EQ(morlix_update_inventory(writer.get()), 0);
      ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    }
    morlix_inventory& inventory = *static_cast<morlix_dll*>(writer.get())->inventory;
    inventory.number_of_point_records += kBeyond;
    inventory.number_of_points_by_return[1] += kBeyond;
    if (c.error != nullptr) {
      EXPECT_EQ(morlix_close_writer(writer.get()), 1);
      EXPECT_EQ(writer.Error(), c.error);
      continue;
    }
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    const std::vector<unsigned char> file = morlix_test::ReadFile(path);
    ASSERT_GE(file.size(), 375u);
    EXPECT_EQ(ValueIn<uint32_t>(file, 107), 0u) << "legacy count";
    EXPECT_EQ(ValueIn<uint32_t>(file, 111), 0u) << "legacy count of first returns";
    EXPECT_EQ(ValueIn<uint64_t>(file, 247), kBeyond + 3);
    EXPECT_EQ(ValueIn<uint64_t>(file, 255), kBeyond + 2) << "first returns";
    EXPECT_EQ(ValueIn<uint64_t>(file, 263), 1u) << "second returns";
  }
}

}  // namespace
