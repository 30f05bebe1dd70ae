#include "output/spline_writer.h"

#include <gtest/gtest.h>
namespace kelvast {
namespace {
TEST(SplineWriter, Placeholder) { SUCCEED(); }
}  // namespace
}  // namespace kelvast
