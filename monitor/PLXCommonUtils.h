#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/result.h"

namespace doridoraz {

// Small device utilities that monitoring and the gateway client share: the network type of records, the device's
// unique id kept in the keychain, MD5 text, the bundle id and the date text of log records.
// Class operations only; any thread.
class PLXCommonUtils {
 public:
  PLXCommonUtils() = delete;

  // "NoInternet" when the probe host (a setting) cannot be reached, "WiFi" when it can over any path but the
  // cellular network, else the cellular generation (getNetType, or "WWAN" when that is empty).
  static std::string getNetworktype();
  // The cellular generation of the radio's current access technology: "GPRS", "2.75G EDGE", "3G", "3.5G HSDPA",
  // "3.5G HSUPA", "2G", "HRPD", "4G", or "WWAN" for any other or none.
  static std::string getNetType();
  // The same for a given access technology.
  static std::string netTypeOfRadioAccessTechnology(const std::optional<std::string>& technology);

  // How long reads of the id's item may fail one after another for a reason that may pass (no descriptor left, an I/O
  // error) before the item counts as unreadable for good.
  static constexpr Duration kUnreadableForGoodAfter{60'000};

  // The device's unique id: 32 upper-case hexadecimal digits, loaded from the keychain once per process, else made
  // from the bundle id, a fresh UUID and the time and saved in the keychain before it is handed out, so that a run that
  // ends right after asking leaves it to the next run; kept once loaded or made. Made once even when several threads
  // ask at the same time. The empty text (and nothing saved) when there is no bundle id, or while the item cannot be
  // read (see readUniqueID).
  static std::string getUniqueID();
  // The same, telling "cannot be read now" apart: fails with the keychain's failure while the item cannot be read for
  // a reason that may pass (out of descriptors, an I/O error), when the id may be kept there still and none is made;
  // the first of a run of such failures is logged at info level, and each call reads again. An item that cannot be
  // read for good (a folder in its place, no permission, or reads that have failed for kUnreadableForGoodAfter) gives
  // the run an id of its own, logged once at warning level and not saved over the item, which may hold the device's
  // id still. A keychain that can hold no item (ENOTDIR, under a refused data root) counts as holding none: the run
  // makes an id of its own. An id made that cannot be saved is kept for the run, logged once at warning level. The
  // empty text is an id read or made: that of a host without a bundle id.
  static Expected<std::string> readUniqueID();
  // At sign-in: where the device id is known for the run and its keychain item is gone (taken away while the host
  // runs, as a cleaner of the temporary folder does), saves the id in it again, with one log line at warning level.
  // Nothing is written while the id is not known yet, where the item is there (whatever it holds: another process of
  // the application may have saved it), where it cannot be read now, or where the run's id is its own because the
  // item could not be read for good. A save that fails is logged once at warning level, unless the keychain can hold
  // no item (a refused data root), and is not tried again in the run when its failure stays. Returns whether the id
  // was saved.
  static bool saveUniqueIDAgainIfRemoved();
  // The host application's bundle identifier; none when it has none.
  static std::optional<std::string> getBundleId();
  // The keychain item name of the unique id: "RTC_UniqueId_" followed by the bundle identifier.
  static std::string bundleIdService();
  // The text kept in the item; none when there is none or it does not decode (logged at info level).
  static std::optional<std::string> keyChainLoad(const std::string& service);
  // Replaces the item with text; a failure is not reported.
  static void keyChainSave_data(const std::string& service, const std::string& text);

  // The MD5 digest of text's bytes as 32 upper-case hexadecimal digits.
  static std::string encryptMD5(std::string_view text);
  // seconds (since 1970) as "yyyy年MM月dd日 HH:mm:ss" in China Standard Time; the empty text for none.
  static std::string formatterDate(std::optional<double> seconds);
};

}  // namespace doridoraz
