#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/data_root.h"
#include "platform/result.h"
#include "platform/task_queue.h"
#include "platform/write_failure_log.h"

namespace doridoraz {

// One small file of a store that lives in memory, read and written on a serial queue so that the thread using the
// store never waits for the disk.
//
// The file is read once: readAhead() reads it on the queue, and read() then takes that text (or reads at once when
// the read ahead is not done). write() and remove() only note what the file is to become and return; the queue
// applies the last of them writeDelay after the first write that found nothing waiting, so a burst of changes costs
// one write, and at once after a remove(). Writes are atomic (writeFileAtomically): a crash leaves the old file or
// the new one and loses at most the changes of the last moment. Changes reach the file in the order they are made:
// a remove() wins over a write() still waiting, and a write() after a remove() writes only what it is given.
// flush(), and destroying the object, apply what still waits on the calling thread. A write or removal that fails
// stays waiting, to be applied again at the next chance: the next change (which takes its place), flush(), the
// object's end, and, when its failure may pass (isPassingFailure: a full disk, no descriptor left), the store's use
// (applyFailedChangeSoon()): the first use after the change failed at once, and the next ones at most once per wait
// after a use's failed try, a wait that doubles from kFirstRetryWait to kLongestRetryWait; a sign-out whose removal met
// a passing failure so does not leave the signed-out user's id in the file for good, and a store read in a loop while
// the disk stays full costs a write a minute, not one a read. A change whose failure stays (a refused data root, no
// permission) is not tried at uses at all. Failed writes and removals go to a WriteFailureLog, so that a disk that
// stays full costs one line, not one a write. A path under the data root is walked to again at each read and change
// (StorePath), and the file reached in the folder that walk checked: one that cannot reach the root fails as that read
// or write, and the next looks again.
// A file taken away while the store lives (a cleaner of the temporary folder) is written again at the store's use
// (writeAgainIfRemovedSoon()) with what it held as this object last knew it: the contents of its last write that
// succeeded, else the text it read (an empty text holds nothing to keep). Only a name that leads to nothing at all is
// written: a file that another process put in its place is left as it is. A use looks, on the queue, at most once per
// kRemovalLookInterval, and not before that long since the file was last written or read; nothing is looked at while
// a change waits (it writes the file anyway) or once the file was removed. Any thread.
class BackgroundFile {
 public:
  // Makes the file's whole text; runs where the change is applied. A failure leaves the file as it was.
  using Contents = std::function<Expected<std::string>()>;

  static constexpr Duration kDefaultWriteDelay{100};
  // The waits between the tries at uses of a change that keeps failing for a reason that may pass.
  static constexpr Duration kFirstRetryWait{1000};
  static constexpr Duration kLongestRetryWait{60'000};
  // How often at most a use has the queue look whether the file has been taken away.
  static constexpr Duration kRemovalLookInterval{1000};

  // A file longer than maxReadBytes reads as a failure (EFBIG). The outcome of each write or removal is told to
  // failureLog (none: not told) where it is applied.
  BackgroundFile(StorePath path, std::shared_ptr<TaskQueue> queue, size_t maxReadBytes,
                 std::shared_ptr<WriteFailureLog> failureLog, Duration writeDelay = kDefaultWriteDelay);
  BackgroundFile(std::string path, std::shared_ptr<TaskQueue> queue, size_t maxReadBytes,
                 std::shared_ptr<WriteFailureLog> failureLog, Duration writeDelay = kDefaultWriteDelay)
      : BackgroundFile(StorePath(std::move(path)), std::move(queue), maxReadBytes, std::move(failureLog), writeDelay) {}
  ~BackgroundFile();
  BackgroundFile(const BackgroundFile&) = delete;
  BackgroundFile& operator=(const BackgroundFile&) = delete;

  // Starts reading the file on the queue (once).
  void readAhead();
  // The file's text: the one read ahead when that read is done, else read now on the calling thread. It fails as
  // readWholeFile does. Meant for the store's first use, before its first change. A text read, unless empty, is what
  // the file is written again with when it is taken away before this object writes it.
  Expected<std::string> read();
  // The file is to hold what contents makes.
  void write(Contents contents);
  // The file is to be gone.
  void remove();
  // Applies what waits now, on the calling thread.
  void flush();
  // When the change that waits is one that failed for a reason that may pass, none is on its way and the wait since
  // its last try is over, has it applied again on the queue, at once; returns without waiting for it. A store calls it
  // at each use: while nothing has failed it costs one atomic read.
  void applyFailedChangeSoon();
  // When this object wrote or read the file, no change waits, and kRemovalLookInterval has passed since the last look
  // (or since the file was last written or read, which this call then starts counting), has the queue look whether
  // the file's name still leads to something and, where it leads to nothing, write the file again with what it held,
  // one line in the failure log saying so; returns without waiting for it. A store calls it at each use: until the
  // interval is over it costs three atomic reads and a reading of the process clock, and while a failed change waits
  // (which writes the file when it can) one atomic read. A write again that fails waits as any failed change does.
  void writeAgainIfRemovedSoon();

 private:
  struct Shared;

  void change(bool removal, Contents contents);

  const std::shared_ptr<Shared> shared_;
  const std::shared_ptr<TaskQueue> queue_;
  const Duration writeDelay_;
};

}  // namespace doridoraz
