#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/plist_value.h"
#include "storage/BLBPartInfo.h"

namespace doridoraz {

// The files that let a resumable upload continue: the record (named after the file's content, bucket, key and part
// size; holds the upload id) and the part-info store (one property list per upload id with the CRC-64 of each part
// sent). Any thread; the part-info file of one upload is written by one upload at a time, under BLBClient::lock().

// The record file's name: the upper-case hexadecimal MD5 of md5String, bucketName, objectKey and partSize (decimal)
// run together, then "-sequential" for a sequential upload and "-crc64" with the CRC-64 check on.
std::string blb_recordFileName(const std::string& md5String, const std::string& bucketName,
                               const std::string& objectKey, uint64_t partSize, bool sequential, bool crc64);

// Keeps a record for the one run that uses it: while a hold of a record path lives, no other hold of that path is
// given in this process, so that two runs of one record (a double tap on "upload") never read and write it together
// and share its upload. Any thread.
class BLBRecordHold {
 public:
  // The hold of the record at path; null while another run holds it.
  static std::unique_ptr<BLBRecordHold> take(std::string path);
  // Lets the record go.
  ~BLBRecordHold();
  BLBRecordHold(const BLBRecordHold&) = delete;
  BLBRecordHold& operator=(const BLBRecordHold&) = delete;

 private:
  explicit BLBRecordHold(std::string path) : path_(std::move(path)) {}

  const std::string path_;
};

// The part count of a file of fileSize bytes in parts of partSize bytes (judgePartSizeForMultipartRequest:fileSize:):
// when that is more than 5000, partSize becomes fileSize / 5000 and the count 5000 (the last part then carries the
// remainder).
uint64_t blb_judgePartSize(uint64_t& partSize, uint64_t fileSize);

// The folder "blb_partInfos_storage_name" in the application's documents folder.
std::string blb_partInfosFolder();
// The file name of an upload id's part infos: the id itself when it is a safe file name (1 to 200 letters, digits,
// "-", "_" and ".", not "." or ".."), otherwise "~" and the upper-case hexadecimal MD5 of the id, so that no id
// given by the service names a path outside the folder.
std::string blb_partInfosFileName(const std::string& uploadId);
std::string blb_partInfosFilePath(const std::string& uploadId);
// Whether name is one that blb_partInfosFileName gives.
bool blb_isPartInfosFileName(std::string_view name);

// localPartInfosDictoryWithUploadId: makes the folder and the upload id's file when they are missing (failures
// are logged only), then reads the file; nothing when it is empty, unreadable or not a dictionary. On its way it
// removes the temporary files of part-info files that writes killed on their way left in the folder, none that a
// live writer holds, so that those of an upload that never writes its file again do not stay for good.
std::optional<PlistValue::Dictionary> blb_localPartInfosDictoryWithUploadId(const std::string& uploadId);
// processForLocalPartInfos:partInfo:uploadId: stores the part's dictionary under its number in decimal.
void blb_processForLocalPartInfos(PlistValue::Dictionary& partInfos, const BLBPartInfo& partInfo);
// persistencePartInfos:withUploadId: writes the whole dictionary atomically; client error 2 when it cannot.
std::optional<Error> blb_persistencePartInfos(const PlistValue::Dictionary& partInfos, const std::string& uploadId);
// The part-info dictionary of the file at path (as read back on resume); nothing when the file is missing, empty or
// not a property list holding a dictionary.
std::optional<PlistValue::Dictionary> blb_readPartInfosFile(const std::string& path);
// The part-info dictionary that a file's text holds, as blb_readPartInfosFile reads it.
std::optional<PlistValue::Dictionary> blb_partInfosFromText(std::string_view text);
// The CRC-64 stored for partNumber; nothing when there is no entry or its "crc64" is not an unsigned integer.
std::optional<uint64_t> blb_storedPartCrc64(const PlistValue::Dictionary& partInfos, int32_t partNumber);
// The CRC-64 stored for partNumber; 0 when blb_storedPartCrc64 has none.
uint64_t blb_partInfoCrc64(const PlistValue::Dictionary& partInfos, int32_t partNumber);

// Whether a part's ETag shows that the service holds content under it: the ETag, without one pair of surrounding
// double quotes, is the hexadecimal MD5 of content (either case). An ETag of another form (of a whole multipart
// object, or one the service does not derive from the MD5) shows nothing.
bool blb_eTagShowsContent(const std::string& eTag, std::string_view content);

// The parts of list-parts results (dictionaries with texts under "PartNumber", "Size" and "ETag"; numbers that do
// not read as unsigned decimals count as 0, other entries are skipped), each with the CRC-64 that partInfos holds
// for it (0 without one).
std::vector<BLBPartInfo> blb_partInfosOfListedParts(const Json::Value& listedParts,
                                                    const PlistValue::Dictionary* partInfos);
// The unsigned decimal number at the start of text (after blanks and an optional "+"); 0 when there is none; one
// that does not fit stops at the largest value.
uint64_t blb_unsignedLongLongValue(const std::string& text);

}  // namespace doridoraz
