// Guards the device key/value sort: stable ascending order equal to std::stable_sort, both variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clTestContext.h"
#include "keyValueSort.h"

namespace {

using Pair = std::pair<cl_uint, cl_uint>;  // (key, value), the device layout

// Compares the device sort with std::stable_sort on generated key/value pairs, for the CPU and the
// GPU variant. A sorter is built for a maximum count, bound to a buffer with setPairs, and then
// sorts that buffer in place on every sort call, so new input only has to be written to the same
// buffer. Further tests cover repeated sorting, a buffer longer than the count, release of the
// context, and failures that end the process.
enum class pattern { equal, descending, random, maximal };

const char* patternName(pattern p) {
    switch (p) {
        case pattern::equal: return "equal";
        case pattern::descending: return "descending";
        case pattern::random: return "random";
        default: return "maximal";
    }
}

// count pairs with keys below 2^bits; values are a shuffled 0 .. count-1, so that only a
// stable sort gives std::stable_sort's order.
std::vector<Pair> makePairs(size_t count, int bits, pattern p, uint32_t seed) {
    // One generator supplies the shuffle and then the keys, so a seed fixes the whole input and
    // both variants can be given the same pairs.
    std::mt19937 rng(seed);
    // The shift is done in 64 bits because bits may be 32, which would be undefined for a 32-bit
    // value.
    uint64_t limit = uint64_t(1) << bits;
    std::vector<cl_uint> values(count);
    std::iota(values.begin(), values.end(), 0u);
    std::shuffle(values.begin(), values.end(), rng);
    std::vector<Pair> pairs(count);
    for (size_t i = 0; i < count; ++i) {
        uint64_t key = 0;
        switch (p) {
            case pattern::equal: key = limit / 3; break;
            // Spreads the keys evenly downward from the top: 4 pairs of 11 bits get 2047, 1535,
            // 1023 and 511. With more pairs than keys, neighbouring pairs share a key, so ties
            // appear here too.
            case pattern::descending: key = (limit - 1) - (i * limit / count) % limit; break;
            case pattern::random: key = rng() % limit; break;
            case pattern::maximal: key = (limit - 1) - rng() % 3; break;  // the top keys, many ties
        }
        pairs[i] = {cl_uint(key), values[i]};
    }
    return pairs;
}

// Takes the pairs by value, so the caller's input keeps its order. Comparing keys only leaves ties
// in input order, the order the device must reproduce.
std::vector<Pair> reference(std::vector<Pair> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.first < b.first; });
    return pairs;
}

class keyValueSortTest : public clTestFixture {
  protected:
    // The sorter must already be bound to this same buffer by setPairs, since sort takes no
    // arguments.
    std::vector<Pair> sortOnDevice(keyValueSort& sorter, cl_mem buffer, const std::vector<Pair>& pairs) {
        cl.write(buffer, pairs);
        sorter.sort();
        return cl.read<Pair>(buffer, pairs.size());
    }
};

TEST_F(keyValueSortTest, DeviceTypeChoosesTheVariant) {
    // Holds only while the test context supplies a device that the sorter maps to its CPU variant.
    EXPECT_EQ(keyValueSort::variantFor(cl.device), keyValueSort::variant::cpu);
}

TEST_F(keyValueSortTest, BothVariantsMatchStdStableSort) {
    // The small counts first: a sort that skips a count of 2 or 3 leaves those pairs as they were.
    const size_t counts[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 1023, 1024, 1025, 100000};
    const int widths[] = {11, 12, 19, 23, 32};
    const pattern patterns[] = {pattern::equal, pattern::descending, pattern::random, pattern::maximal};
    for (keyValueSort::variant v : {keyValueSort::variant::cpu, keyValueSort::variant::gpu}) {
        for (size_t count : counts) {
            keyValueSort sorter(clTestContext::openCLDirectory(), cl.device, cl.context, cl.queue, v,
                                cl_uint(count));
            // OpenCL refuses a buffer of size zero, so a count of 0 still gets room for one pair,
            // while setPairs is told the true count.
            clServices::buffer buffer = cl.buffer(std::vector<Pair>(std::max<size_t>(count, 1)));
            sorter.setPairs(buffer, cl_uint(count));
            // The seed restarts for each sorter, so its 20 combinations of width and pattern use
            // seeds 1 to 20, the same for both variants.
            uint32_t seed = 1;
            for (int bits : widths)
                for (pattern p : patterns) {
                    std::vector<Pair> pairs = makePairs(count, bits, p, seed++);
                    std::vector<Pair> expected = reference(pairs);
                    SCOPED_TRACE(std::string(sorter.name()) + " count " + std::to_string(count) + " bits " +
                                 std::to_string(bits) + " " + patternName(p));
                    EXPECT_TRUE(sortOnDevice(sorter, buffer, pairs) == expected);
                }
        }
    }
}

TEST_F(keyValueSortTest, SortsTheSameBufferAgainAndAgain) {
    const size_t count = 5000;
    for (keyValueSort::variant v : {keyValueSort::variant::cpu, keyValueSort::variant::gpu}) {
        keyValueSort sorter(clTestContext::openCLDirectory(), cl.device, cl.context, cl.queue, v,
                            cl_uint(count));
        std::vector<Pair> first = makePairs(count, 14, pattern::random, 7);
        clServices::buffer buffer = cl.buffer(first);
        sorter.setPairs(buffer, cl_uint(count));
        sorter.sort();
        // Reading back from the bound buffer also checks that the result ends up there and not in
        // some working buffer of the sorter.
        std::vector<Pair> once = cl.read<Pair>(buffer, count);
        EXPECT_TRUE(once == reference(first)) << sorter.name();
        sorter.sort();  // an already sorted buffer stays as it is
        EXPECT_TRUE(cl.read<Pair>(buffer, count) == once) << sorter.name();
        std::vector<Pair> second = makePairs(count, 14, pattern::descending, 8);
        EXPECT_TRUE(sortOnDevice(sorter, buffer, second) == reference(second)) << sorter.name();
    }
}

TEST_F(keyValueSortTest, SortsOnlyTheCountHandedOver) {
    // A buffer larger than the count: the pairs beyond it stay untouched.
    keyValueSort sorter(clTestContext::openCLDirectory(), cl.device, cl.context, cl.queue,
                        keyValueSort::variant::cpu, 100);
    // With 8 bits the keys fall from 255 to 2. The last 20 pairs have keys of 42 and below,
    // smaller than the first hundred's lowest, 44, so a sort that ran past the count would pull
    // them to the front.
    std::vector<Pair> pairs = makePairs(120, 8, pattern::descending, 3);
    clServices::buffer buffer = cl.buffer(pairs);
    sorter.setPairs(buffer, 100);
    sorter.sort();
    std::vector<Pair> got = cl.read<Pair>(buffer, 120);
    std::vector<Pair> expected = reference(std::vector<Pair>(pairs.begin(), pairs.begin() + 100));
    expected.insert(expected.end(), pairs.begin() + 100, pairs.end());
    EXPECT_TRUE(got == expected);
}

TEST_F(keyValueSortTest, LeavesNoHoldOnTheContext) {
    // A process that builds many simulator objects must be able to release their contexts.
    auto references = [&] {
        cl_uint count = 0;
        EXPECT_EQ(clGetContextInfo(cl.context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count, nullptr),
                  CL_SUCCESS);
        return count;
    };
    // Taken before any sorter exists, so references held by the fixture's own objects are part of
    // the baseline and only a change matters.
    const cl_uint before = references();
    for (keyValueSort::variant v : {keyValueSort::variant::cpu, keyValueSort::variant::gpu}) {
        {
            // The inner scope destroys the sorter and the buffer before the count is polled; while
            // they live, they may hold the context themselves.
            keyValueSort sorter(clTestContext::openCLDirectory(), cl.device, cl.context, cl.queue, v, 2000);
            clServices::buffer buffer = cl.buffer(makePairs(2000, 12, pattern::random, 5));
            sorter.setPairs(buffer, 2000);
            sorter.sort();
        }
        // Commands hold what they use until they have run; PoCL lets go of them shortly after the
        // queue is finished, so a lasting hold is one that is still there after a while.
        for (int tries = 0; tries < 200 && references() != before; ++tries) {
            // Up to 200 rounds of 10 ms give late releases about two seconds, and the loop ends as
            // soon as the count is back at the baseline.
            cl.finish();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(references(), before) << (v == keyValueSort::variant::cpu ? "cpu" : "gpu");
    }
}

TEST_F(keyValueSortTest, FailuresEndTheProcessWithAMessage) {
    // In this style the child process runs the test binary anew instead of continuing from a bare
    // fork, which matters because an OpenCL runtime may have threads running that a fork would not
    // copy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            keyValueSort sorter("/nonexistent-kernel-dir", cl.device, cl.context, cl.queue,
                                keyValueSort::variant::cpu, 10);
        },
        ::testing::ExitedWithCode(1),
        "Could not open /nonexistent-kernel-dir/keyValueSort.cl for kernel functions.\n"
        "ERROR: clCreateKernel \\(radixSortPairs\\) in Key Value Sort \\(CPU\\) \\(Invalid program\\)");
    // The buffer really holds 11 pairs, so it is the sorter's capacity of 10 that is exceeded. The
    // exit is expected from setPairs, before any sort. The parentheses are escaped because the
    // expected message is a regular expression.
    EXPECT_EXIT(
        {
            keyValueSort sorter(clTestContext::openCLDirectory(), cl.device, cl.context, cl.queue,
                                keyValueSort::variant::gpu, 10);
            clServices::buffer buffer = cl.buffer(std::vector<Pair>(11));
            sorter.setPairs(buffer, 11);
        },
        ::testing::ExitedWithCode(1), "ERROR: 11 pairs handed to Key Value Sort \\(GPU\\), built for 10");
}

}  // namespace
