/*
 * Turns a machine identifier into the device's marketing name by a linear search of a fixed
 * constant table. The match on the identifier is exact and case-sensitive, and no match gives no
 * name. Several identifiers share one name, as the model variants of one device do, but each
 * identifier appears in only one row.
 */
#include "calls/NorvelDeviceModelTable.h"

#include <algorithm>
#include <iterator>

namespace doridoraz {

namespace {

// One table row. Both members point at string literals, which live for the whole program, so rows
// can be constexpr and their names can be copied out at any time.
struct ModelName {
  const char* machineId;
  const char* name;
};

// Every machine identifier the library names, with the name people know the device by. Fixed for good.
constexpr ModelName kModelNames[] = {
    {"iPhone1,1", "iPhone 1G"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4 (GSM)"},
    {"iPhone3,2", "iPhone 4"},
    {"iPhone3,3", "iPhone 4 (CDMA)"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone5,1", "iPhone 5"},
    {"iPhone5,2", "iPhone 5"},
    {"iPhone5,3", "iPhone 5c"},
    {"iPhone5,4", "iPhone 5c"},
    {"iPhone6,1", "iPhone 5s"},
    {"iPhone6,2", "iPhone 5s"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone10,1", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X"},
    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,6", "iPhone X"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,4", "iPhone XS Max"},
    {"iPhone11,6", "iPhone XS Max CN"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone12,8", "iPhone SE (2nd generation)"},
    {"iPad1,1", "iPad 1"},
    {"iPad2,1", "iPad 2 (WiFi)"},
    {"iPad2,2", "iPad 2 (GSM)"},
    {"iPad2,3", "iPad 2 (CDMA)"},
    {"iPad2,4", "iPad 2"},
    {"iPad2,5", "iPad Mini 1"},
    {"iPad2,6", "iPad Mini 1"},
    {"iPad2,7", "iPad Mini 1"},
    {"iPad3,1", "iPad 3 (WiFi)"},
    {"iPad3,2", "iPad 3 (4G)"},
    {"iPad3,3", "iPad 3 (4G)"},
    {"iPad3,4", "iPad 4"},
    {"iPad3,5", "iPad 4"},
    {"iPad3,6", "iPad 4"},
    {"iPad4,1", "iPad Air"},
    {"iPad4,2", "iPad Air"},
    {"iPad4,3", "iPad Air"},
    {"iPad4,4", "iPad Mini 2"},
    {"iPad4,5", "iPad Mini 2"},
    {"iPad4,6", "iPad Mini 2"},
    {"iPad4,7", "iPad Mini 3"},
    {"iPad4,8", "iPad Mini 3"},
    {"iPad4,9", "iPad Mini 3"},
    {"iPad5,1", "iPad Mini 4"},
    {"iPad5,2", "iPad Mini 4"},
    {"iPad5,3", "iPad Air 2"},
    {"iPad5,4", "iPad Air 2"},
    {"iPad6,3", "iPad Pro (9.7 inch)"},
    {"iPad6,4", "iPad Pro (9.7 inch)"},
    {"iPad6,7", "iPad Pro (12.9 inch)"},
    {"iPad6,8", "iPad Pro (12.9 inch)"},
    {"iPad6,11", "iPad 5 (WiFi)"},
    {"iPad6,12", "iPad 5 (Cellular)"},
    {"iPad7,1", "iPad Pro (12.9 inch, 2nd generation)"},
    {"iPad7,2", "iPad Pro (12.9 inch, 2nd generation)"},
    {"iPad7,3", "iPad Pro (10.5 inch)"},
    {"iPad7,4", "iPad Pro (10.5 inch)"},
    {"iPad7,5", "iPad 6 (WiFi)"},
    {"iPad7,6", "iPad 6 (Cellular)"},
    {"iPad7,11", "iPad 7 (WiFi)"},
    {"iPad7,12", "iPad 7 (Cellular)"},
    {"iPad8,1", "iPad Pro (11 inch)"},
    {"iPad8,2", "iPad Pro (11 inch)"},
    {"iPad8,3", "iPad Pro (11 inch)"},
    {"iPad8,4", "iPad Pro (11 inch)"},
    {"iPad8,5", "iPad Pro (12.9 inch, 3rd generation)"},
    {"iPad8,6", "iPad Pro (12.9 inch, 3rd generation)"},
    {"iPad8,7", "iPad Pro (12.9 inch, 3rd generation)"},
    {"iPad8,8", "iPad Pro (12.9 inch, 3rd generation)"},
    {"iPad8,9", "iPad Pro (11 inch, 2nd generation)"},
    {"iPad8,10", "iPad Pro (11 inch, 2nd generation)"},
    {"iPad8,11", "iPad Pro (12.9 inch, 4th generation)"},
    {"iPad8,12", "iPad Pro (12.9 inch, 4th generation)"},
    {"iPad11,1", "iPad Mini (5th generation)"},
    {"iPad11,2", "iPad Mini (5th generation)"},
    {"iPad11,3", "iPad Air (3rd generation)"},
    {"iPad11,4", "iPad Air (3rd generation)"},
    {"iPod1,1", "iPod Touch 1"},
    {"iPod2,1", "iPod Touch 2"},
    {"iPod3,1", "iPod Touch 3"},
    {"iPod4,1", "iPod Touch 4"},
    {"iPod5,1", "iPod Touch 5"},
    {"iPod7,1", "iPod Touch 6"},
    {"iPod9,1", "iPod Touch 7"},
    {"i386", "Simulator x86"},
    {"x86_64", "Simulator x64"},
};

}  // namespace

// Walks the rows in order, comparing each identifier as text, so a search costs at most one
// comparison per row. No lock is needed because the table is constant.
std::optional<std::string> modelNameOfMachine(std::string_view machineId) {
  // Comparing a string_view with a const char* compares the full text, so "iphone12,1",
  // "iPhone12,1 " and "iPhone12" do not match "iPhone12,1".
  const auto found = std::find_if(std::begin(kModelNames), std::end(kModelNames),
                                  [&](const ModelName& entry) { return machineId == entry.machineId; });
  // An identifier absent from the table, such as a newer device or a host architecture like
  // aarch64, gives no name rather than a guess.
  if (found == std::end(kModelNames)) {
    return std::nullopt;
  }
  // The literal is copied into a new std::string, so the caller owns the result.
  return found->name;
}

}  // namespace doridoraz
