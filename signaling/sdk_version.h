#pragma once

namespace doridoraz {

// The library's version, as the host reads it and as the first registration of a broker session reports it.
inline constexpr char kSdkVersion[] = "1.8.0";

}  // namespace doridoraz
