#pragma once

// Every request and result model of the storage client, one pair per operation.
#include "storage/BLBModel_Bucket.h"     // IWYU pragma: export
#include "storage/BLBModel_CallBack.h"   // IWYU pragma: export
#include "storage/BLBModel_Multipart.h"  // IWYU pragma: export
#include "storage/BLBModel_Object.h"     // IWYU pragma: export
