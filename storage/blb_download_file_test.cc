/*
 * Tests BLBDownloadFile across processes. pausedDownload runs the child program until half the
 * bytes are written, killPaused kills that child outright, and downloadHere runs a whole open,
 * write and commit in this process. The tests check four things: a new download of a target
 * removes that target's orphaned temporary files, another target's leftovers stay, a live
 * download's locked file stays, and a folder can be created beyond one that may be passed through
 * but not listed.
 */
#include "storage/blb_download_file.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "testing/child_program.h"
#include "testing/scoped_temp_dir.h"
#include "testing/unprivileged_child.h"

namespace doridoraz {
namespace {

// A download in a process of its own, stopped after it wrote the first half of contents.
std::unique_ptr<ChildProgram> pausedDownload(const std::string& target, const std::string& contents) {
  auto download = std::make_unique<ChildProgram>(buildProgramPath("storage/blb_download_file_test_child"),
                                                 std::vector<std::string>{target, contents});
  // Reading this line waits until the child has opened and half-written its temporary file, so
  // that file is on disk when the caller looks.
  EXPECT_EQ("half written", download->line());
  return download;
}

void killPaused(const std::string& target, const std::string& contents) {
  auto download = pausedDownload(target, contents);
  download->stop(SIGKILL);
  // A pid of -1 means the child has ended, so its lock on the temporary file is gone before the
  // next download cleans.
  ASSERT_EQ(-1, download->pid()) << "not ended";
}

// A whole download in this process.
void downloadHere(const std::string& target, const std::string& contents) {
  BLBDownloadFile file(target);
  ASSERT_EQ(std::nullopt, file.open());
  ASSERT_EQ(std::nullopt, file.write(contents));
  ASSERT_EQ(std::nullopt, file.commit());
}

TEST(BLBDownloadFileTest, DownloadsKilledOnTheirWayLeaveNothingBesideTheTargetOnceOneIsComplete) {
  ScopedTempDir dir;
  const std::string video = dir.file("video.mp4");
  const std::string photo = dir.file("photo.jpg");
  ASSERT_TRUE(writeFileAtomically(video, "the video kept").ok());
  // Another target's leftover waits for that target's next download.
  killPaused(photo, "a photo");
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    killPaused(video, "video of run " + std::to_string(run));
    EXPECT_EQ("the video kept", fileContents(video));
    // The three entries are the video, the photo's leftover and this run's leftover. The previous
    // run's leftover went when this run's open began; the photo's stays because its name prefix
    // comes from another target.
    EXPECT_EQ(3u, folderEntries(dir.path()).size()) << "the leftover of the run before went when this one began";
  }

  auto complete = pausedDownload(video, "the whole video");
  complete->write("go");
  EXPECT_EQ("committed", complete->line());
  EXPECT_EQ(0, complete->stop(0));
  EXPECT_EQ("the whole video", fileContents(video));
  const std::vector<std::string> entries = folderEntries(dir.path());
  ASSERT_EQ(2u, entries.size());
  // The entry left is the photo's leftover; the completed video's temporary file was renamed onto
  // video.mp4.
  EXPECT_EQ(0u, entries[0].rfind(".download-", 0)) << entries[0];
  EXPECT_EQ("video.mp4", entries[1]);

  downloadHere(photo, "the whole photo");
  EXPECT_EQ((std::vector<std::string>{"photo.jpg", "video.mp4"}), folderEntries(dir.path()));
}

TEST(BLBDownloadFileTest, ADownloadThatCleansUpLeavesTheFileOfALiveDownloadInAnotherProcess) {
  ScopedTempDir dir;
  const std::string target = dir.file("report.pdf");
  const std::string contents = "the other process's report";
  auto live = pausedDownload(target, contents);
  const std::vector<std::string> temporary = folderEntries(dir.path());
  ASSERT_EQ(1u, temporary.size());

  downloadHere(target, "this process's report");
  EXPECT_EQ("this process's report", fileContents(target));
  // The live child's file still holds its first half, because its lock kept this download's
  // cleaning away from it.
  EXPECT_EQ(contents.substr(0, contents.size() / 2), fileContents(dir.file(temporary[0])));

  live->write("go");
  EXPECT_EQ("committed", live->line());
  EXPECT_EQ(0, live->stop(0));
  EXPECT_EQ(contents, fileContents(target));
  // The child's later commit replaces this process's report, so the last commit wins.
  EXPECT_EQ(std::vector<std::string>{"report.pdf"}, folderEntries(dir.path()));
}

// A folder on the way that the user may pass through but neither list nor write in: 0711, as /home often is, and 0311.
TEST(BLBDownloadFileTest, ADownloadGoesIntoANewFolderBeyondAFolderThatMayBePassedButNotListed) {
  for (const mode_t mode : {0711, 0311}) {
    SCOPED_TRACE(mode);
    ScopedTempDir top;
    runBeyondAFolderPassedNotListed(top, mode, [&](const std::string& user) {
      downloadHere(user + "/new/folder/report.pdf", "the report");
      EXPECT_EQ("the report", fileContents(user + "/new/folder/report.pdf"));
    });
  }
}

}  // namespace
}  // namespace doridoraz
