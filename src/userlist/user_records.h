// The records of the Ezycom user base: USERS.BBS (128 bytes) and USERSEXT.BBS (320 bytes).
#pragma once
#include <cstdint>

#include "util/record_image.h"

using UsersRecord = RecordImage<128>;
using UsersExtRecord = RecordImage<320>;

namespace UsersField {
inline constexpr StrField Handle{36, 35};
inline constexpr NumField<uint16_t> SecurityLevel{88};
}  // namespace UsersField

namespace UsersExtField {
inline constexpr StrField Location{0, 25};
inline constexpr NumField<uint32_t> LastCall{26};
inline constexpr NumField<uint16_t> TimesCalled{36};
inline constexpr NumField<uint16_t> Uploads{38};
inline constexpr NumField<uint16_t> Downloads{44};
inline constexpr NumField<int32_t> UploadK{46};
inline constexpr NumField<int32_t> DownloadK{50};
}  // namespace UsersExtField
