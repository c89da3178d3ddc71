// The first page of one file's bytes read once at a time: a copy claimed
// while its twin is read waits for that read, a file that only shares its
// size is read, and changed bytes never take another file's outcome.

#include "ingest/first_page_copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ingest/attachment_text.h"
#include "support/openssl_here.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using velq::FirstPageCopies;
using Claim = FirstPageCopies::Claim;
using velq::test::TempDir;
using velq::test::write_file;

class FirstPageCopiesTest : public testing::Test {
 protected:
  void SetUp() override { velq::test::set_up_openssl_on_this_thread(); }

  // A file of bytes, claimed once its stamp can vouch for them.
  FirstPageCopies::Copy file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    write_file(path, bytes);
    return settled(name, path);
  }
  FirstPageCopies::Copy settled(const std::string& name, const std::string& path) {
    EXPECT_TRUE(velq::test::wait_until(
        [&] { return velq::platform::stamp_is_settled(*velq::platform::file_stamp(path)); }));
    return {name, path, *velq::platform::file_stamp(path)};
  }
  static std::vector<std::string> names(const std::vector<FirstPageCopies::Copy>& copies) {
    std::vector<std::string> out;
    for (const auto& copy : copies) out.push_back(copy.itemKey);
    return out;
  }

  TempDir dir_;
  FirstPageCopies copies_;
};

TEST_F(FirstPageCopiesTest, ACopyWaitsForItsTwinAndAFileOfTheSameSizeIsRead) {
  const auto a = copies_.claim(file("a", "%PDF one"));
  ASSERT_EQ(a.claim, Claim::kRead);
  EXPECT_EQ(copies_.claim(file("b", "%PDF one")).claim, Claim::kWaiting);
  EXPECT_EQ(copies_.claim(file("c", "%PDF one")).claim, Claim::kWaiting);
  const auto other = copies_.claim(file("d", "%PDF two"));
  EXPECT_EQ(other.claim, Claim::kRead) << "the same size, other bytes";
  EXPECT_EQ(copies_.claim(file("e", "%PDF two")).claim, Claim::kWaiting);
  EXPECT_EQ(copies_.claim(file("f", "%PDF three")).claim, Claim::kRead) << "another size";
  EXPECT_EQ(copies_.waiting(), 3u);

  const FirstPageCopies::Finished done = copies_.finish(a.ticket, true);
  EXPECT_EQ(names(done.served), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(done.unserved.empty());
  EXPECT_EQ(names(copies_.finish(other.ticket, true).served), std::vector<std::string>{"e"});

  // Nothing outlives the read: the next copy is read again.
  EXPECT_EQ(copies_.claim(file("g", "%PDF one")).claim, Claim::kRead);
}

// A key holds for the bytes read only while the file keeps the stamp taken
// before the read; otherwise the copy is read on its own.
TEST_F(FirstPageCopiesTest, ChangedBytesTakeNoOutcomeOfAnotherFile) {
  struct Case {
    const char* what;
    bool twinChangedDuringRead;
    bool copyChangedWhileWaiting;
  };
  for (const Case& c : {Case{"twin changed during the read", true, false},
                        Case{"copy changed while it waited", false, true}}) {
    SCOPED_TRACE(c.what);
    FirstPageCopies copies;
    const auto twin = copies.claim(file("twin", "%PDF same"));
    ASSERT_EQ(twin.claim, Claim::kRead);
    const FirstPageCopies::Copy copy = file("copy", "%PDF same");
    ASSERT_EQ(copies.claim(copy).claim, Claim::kWaiting);
    if (c.copyChangedWhileWaiting) write_file(copy.path, "%PDF else");
    const FirstPageCopies::Finished done = copies.finish(twin.ticket, !c.twinChangedDuringRead);
    EXPECT_TRUE(done.served.empty());
    EXPECT_EQ(names(done.unserved), std::vector<std::string>{"copy"});
  }

  // A twin whose file changed before it was hashed is no twin of anything.
  const auto twin = copies_.claim(file("twin2", "%PDF same"));
  write_file(dir_ / "twin2", "%PDF else");
  EXPECT_EQ(copies_.claim(file("copy2", "%PDF same")).claim, Claim::kRead);
  copies_.finish(twin.ticket, false);
}

TEST_F(FirstPageCopiesTest, FilesThatCannotVouchForTheirBytesAreReadAlone) {
  // Just written: a change within the same tick of the file clock would keep
  // the stamp.
  const std::string fresh = (dir_ / "fresh").string();
  write_file(fresh, "%PDF fresh");
  const FirstPageCopies::Copy unsettled{"fresh", fresh, *velq::platform::file_stamp(fresh)};
  if (!velq::platform::stamp_is_settled(unsettled.stamp)) EXPECT_EQ(copies_.claim(unsettled).claim, Claim::kAlone);

  // Over the size bound a worker refuses the file unread: never hashed.
  const std::string big = (dir_ / "big").string();
  write_file(big, "");
  std::filesystem::resize_file(big, velq::kMaxAttachmentPdfBytes + 1);
  EXPECT_EQ(copies_.claim(settled("big", big)).claim, Claim::kAlone);
  EXPECT_EQ(copies_.waiting(), 0u);
}

}  // namespace
