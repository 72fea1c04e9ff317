// The session record (the 1028-byte drop file image) and the session values beside it.
#pragma once
#include <cstdint>
#include <string>

#include "util/record_image.h"

using SessionRecordImage = RecordImage<1028>;

// Fields of the drop file that the door reads or writes; every other byte is preserved.
namespace ExitInfo {
inline constexpr NumField<uint16_t> BaudRate{0};
inline constexpr NumField<uint8_t> ComPort{4};
inline constexpr StrField UserName{9, 35};
inline constexpr StrField Handle{45, 35};
inline constexpr StrField Password{81, 15};
inline constexpr NumField<uint16_t> SecurityLevel{97};
inline constexpr NumField<uint8_t> Attribute1{99};
inline constexpr NumField<uint8_t> Attribute2{100};
inline constexpr NumField<uint8_t> Attribute3{101};
inline constexpr NumField<uint8_t> Attribute4{102};
inline constexpr StrField DataPhone{107, 14};
inline constexpr StrField VoicePhone{122, 14};
inline constexpr StrField Location{137, 25};
inline constexpr NumField<uint32_t> LastCall{163};
inline constexpr NumField<uint16_t> TimesCalled{173};
inline constexpr NumField<uint16_t> Uploads{175};
inline constexpr NumField<uint16_t> Downloads{181};
inline constexpr NumField<int32_t> UploadK{183};
inline constexpr NumField<int32_t> DownloadK{187};
inline constexpr NumField<uint8_t> FsetListLines{199};
inline constexpr NumField<uint8_t> FsetStartRow{200};
inline constexpr NumField<uint16_t> BirthYear{259};
inline constexpr NumField<uint8_t> BirthMonth{261};
inline constexpr NumField<uint8_t> BirthDay{262};
inline constexpr NumField<uint16_t> TimeLeft{274};
inline constexpr NumField<int32_t> CarrierDrops{336};
inline constexpr NumField<int32_t> SecondsRemaining{584};
inline constexpr NumField<uint8_t> RatioCount{590};
inline constexpr NumField<uint16_t> CreditCount{591};
inline constexpr NumField<uint8_t> RatioK{593};
inline constexpr NumField<uint16_t> CreditK{594};
inline constexpr NumField<uint8_t> Paged{826};
inline constexpr NumField<int32_t> TimeOn{929};
}  // namespace ExitInfo

// The one session record, owned here and changed in place by the other subsystems.
extern SessionRecordImage SessionRecord;

// Session values.
extern uint8_t NodeNumber;   // 1
extern bool LocalMode;       // false: the /L switch
extern bool LocalSession;    // true until OpenPort finds a caller
extern uint8_t ScreenRows;   // 25
extern std::string HomePath;
extern std::string ProgramDir;
// The directory of the list screens, whole: the configuration copy's ScreenPath, which the
// start-up and the control file set as well, holds 60 characters.
extern std::string ScreenDir;
extern uint16_t SliceValue;  // 1000

void ApplyLocalDefaults();
void ReadExitInfo();
void WriteExitInfo();
std::string ProgramDirectory();
std::string ExitInfoName();  // "exitinfo." + node number
