// The Ezycom system configuration: the system directory, the task number, and the images
// of the CONFIG (6144 bytes) and CONSTANT.EZY (1609 bytes) records.
#pragma once
#include <cstdint>
#include <string>

#include "util/record_image.h"

using SystemConfigImage = RecordImage<6144>;
using SystemConstantsImage = RecordImage<1609>;

namespace ConfigField {
inline constexpr StrField ScreenPath{147, 60};
inline constexpr StrField UserBasePath{757, 60};
inline constexpr NumField<uint8_t> InactivityMinutes{1614};
inline constexpr NumField<uint8_t> DirectVideo{1631};
inline constexpr NumField<uint8_t> SnowCheck{1632};
inline constexpr StrField AltKeyText(int n) { return {static_cast<size_t>(2916 + 61 * (n - 1)), 60}; }
inline constexpr StrField CtrlKeyText(int n) { return {static_cast<size_t>(3587 + 41 * (n - 1)), 40}; }
}  // namespace ConfigField

namespace ConstantsField {
inline constexpr StrField SysopName{50, 35};
inline constexpr StrField SysopAlias{86, 35};
inline constexpr StrField SysopLocation{122, 25};
}  // namespace ConstantsField

extern std::string SystemPath;
extern uint8_t TaskNumber;
// The images as read (all zero when the files are missing).
extern SystemConfigImage SystemConfig;
extern SystemConstantsImage SystemConstants;
// The session's own copies, which every later read and change uses.
extern SystemConfigImage Config;
extern SystemConstantsImage Constants;
// What the local screen driver was handed.
extern uint8_t LocalDirectVideo;
extern uint8_t LocalSnowCheck;

void ReadEzycomConfig();
std::string EzyFileName(const std::string& base);
// Brings a task number read as text into 1..250 (its low 8 bits; 0 gives 1).
uint8_t ClampTask(int32_t value);
