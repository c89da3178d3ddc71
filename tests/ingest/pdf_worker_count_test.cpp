#include "ingest/pdf_worker_count.h"

#include <gtest/gtest.h>

namespace {

TEST(PdfWorkerCount, FollowsTheMachineTheHourTheSettingAndThePdfs) {
  constexpr int kDay = 14, kNight = 3;
  struct Case {
    unsigned threads;
    int hour;
    int32_t setting;
    size_t pdfs;
    int want;
  } cases[] = {
      // The rule by day and by night (at least as many PDFs as workers).
      {8, kDay, 0, 100, 2},   {8, kNight, 0, 100, 4},
      {32, kDay, 0, 100, 6},  {32, kNight, 0, 100, 8},
      {48, kDay, 0, 100, 8},  {48, kNight, 0, 100, 8},
      {15, kDay, 0, 100, 3},  {15, kNight, 0, 100, 7},
      {20, kDay, 0, 100, 4},  {20, kNight, 0, 100, 8},
      {14, kDay, 0, 100, 2},  {16, kNight, 0, 100, 8},
      {39, kDay, 0, 100, 7},  {40, kDay, 0, 100, 8},
      {1, kNight, 0, 100, 2},  // half of 1 is below the day value
      // No thread count reported: 4 assumed.
      {0, kDay, 0, 100, 2},   {0, kNight, 0, 100, 2},
      // Night is 00:00 to 07:59.
      {32, 0, 0, 100, 8},     {32, 7, 0, 100, 8},    {32, 8, 0, 100, 6},  {32, 23, 0, 100, 6},
      // The setting wins over the rule, at any hour, and is honoured when 1.
      {8, kDay, 16, 100, 16}, {64, kNight, 3, 100, 3}, {8, kDay, 1, 100, 1},
      // ... up to the fixed maximum, whatever the machine.
      {8, kDay, 17, 100, 16}, {64, kNight, 300, 1000, 16}, {0, kDay, INT32_MAX, 100, 16},
      // Never more workers than PDFs; none without PDFs.
      {8, kDay, 16, 5, 5},    {48, kDay, 0, 3, 3},   {8, kDay, 0, 1, 1},  {8, kDay, 0, 0, 0},
      {8, kDay, 4, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velq::pdf_worker_count(c.threads, c.hour, c.setting, c.pdfs), c.want)
        << c.threads << " threads, hour " << c.hour << ", setting " << c.setting << ", " << c.pdfs << " PDFs";
}

// The one cap on live workers is the most a batch could get at any hour.
TEST(PdfWorkerCount, TheCapIsTheLargestCountOfAnyHour) {
  struct Case {
    unsigned threads;
    int32_t setting;
    int want;
  } cases[] = {
      {8, 0, 4}, {32, 0, 8}, {14, 0, 7}, {1, 0, 2}, {0, 0, 2}, {64, 0, 8},
      {8, 16, 16}, {8, 3, 3}, {64, 1, 1}, {8, 300, 16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velq::pdf_worker_cap(c.threads, c.setting), c.want) << c.threads << " threads, setting " << c.setting;
}

}  // namespace
