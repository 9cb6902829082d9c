#pragma once

// Everything a host uses, in one include: #include <doridoraz/doridoraz.h>.
//
// DoridoRAZ is the façade: sign a user in, keep the service available, send and receive custom messages, and reach
// the calls and rooms. NVToken carries the user's token from the host's token delegate; NVLogger is the SDK log.
// Call, VideoCall, AudioRoom and VideoRoom are the conversations, each with its delegate; VideoRenderView shows a
// participant's video. VEXOEngineKit is the engine for hosts that drive it themselves. BLBClient is the object
// storage client, with its configuration, credential providers, requests and results (BLBModel.h).
//
// Installed, the headers sit under <prefix>/include/doridoraz/ with the folders they have in the source tree; the
// CMake package (find_package(doridoraz)) and the pkg-config file "doridoraz" add <prefix>/include.

#include "bridge/VEXOEngineKit.h"
#include "calls/AudioRoom.h"
#include "calls/Call.h"
#include "calls/CallDelegate.h"
#include "calls/Room.h"
#include "calls/VideoCall.h"
#include "calls/VideoRenderView.h"
#include "calls/VideoRoom.h"
#include "service/DoridoRAZ.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "storage/BLBAuthCredentialProvider.h"
#include "storage/BLBClient.h"
#include "storage/BLBClientConfiguration.h"
#include "storage/BLBCredentialProvider.h"
#include "storage/BLBError.h"
#include "storage/BLBFederationCredentialProvider.h"
#include "storage/BLBModel.h"
