// Paths the tests read from and write to.
#ifndef MORLIX_TESTS_SUPPORT_TEST_PATHS_H_
#define MORLIX_TESTS_SUPPORT_TEST_PATHS_H_

#include <string>
#include <vector>

namespace morlix_test {

// A file of the shared test data kept in tests/data (for example
// "real/mrx/nc-1-0-0-0.mrx").
std::string SharedData(const std::string& relative);
// A file below tests/data.
std::string TestData(const std::string& relative);
// The build tree (where the tool binary lives).
std::string BinaryDir();
// A fresh, empty directory for this test process; removed at exit.
std::string TempDir();
// A path inside TempDir().
std::string TempPath(const std::string& name);
bool FileExists(const std::string& path);
std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
// Regular files in |directory| whose names end with |suffix|, sorted.
std::vector<std::string> ListFiles(const std::string& directory, const std::string& suffix);

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_TEST_PATHS_H_
