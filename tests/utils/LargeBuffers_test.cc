#include "utils/LargeBuffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/huge_page_flags.h"

namespace tarnella {
namespace {

using testing::SystemOffersHugePages;
using testing::VmFlagsOfMappingHolding;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

TEST(LargeBuffers, LargeBuffersAskForHugePagesAndSmallOnesDoNot) {
  if (!SystemOffersHugePages()) GTEST_SKIP() << "no transparent huge pages here";
  struct Case {
    std::size_t bytes;
    bool on;
    bool want_advised;
  };
  for (const Case& c :
       {Case{16u << 20, true, true}, Case{16u << 20, false, false}, Case{1u << 20, true, false}}) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, huge pages " + (c.on ? "on" : "off"));
    const bool saved = HugePagesForLargeBuffers();
    SetHugePagesForLargeBuffers(c.on);
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::malloc(c.bytes)));
    ASSERT_NE(buffer, nullptr);
    AdviseHugePages(buffer.get(), c.bytes);
    SetHugePagesForLargeBuffers(saved);
    // " hg" marks a mapping advised to take huge pages; the middle of the buffer lies in a whole
    // 2 MB page for the large case.
    const std::string flags = VmFlagsOfMappingHolding(buffer.get() + c.bytes / 2);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.find(" hg ") != std::string::npos, c.want_advised) << flags;
  }
}

TEST(LargeBuffers, UninitialisedLargeMatricesHaveTheirShapeAndKeepWhatIsWritten) {
  struct Matrix {
    Matrix(long r, long c) : rows(r), cols(c), values(static_cast<std::size_t>(r * c)) {}
    float* data() { return values.data(); }
    long size() const { return rows * cols; }
    long rows, cols;
    std::vector<float> values;
  };
  Matrix m = UninitialisedLargeMatrix<Matrix>(1024L, 1024L);
  EXPECT_EQ(m.rows, 1024);
  EXPECT_EQ(m.cols, 1024);
  for (long i = 0; i < m.size(); ++i) m.data()[i] = static_cast<float>(i % 977);
  for (long i = 0; i < m.size(); i += 4099) EXPECT_EQ(m.data()[i], static_cast<float>(i % 977));
}

}  // namespace
}  // namespace tarnella
