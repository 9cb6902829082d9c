#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "calls/Room.h"
#include "platform/capture_device.h"
#include "platform/export.h"
#include "platform/geometry.h"

namespace doridoraz {

class CaptureDeviceInput;
class CaptureSession;
class CaptureVideoPreviewLayer;
class VideoRenderView;
class VideoRoom;
class View;

// The host's sink for a video room: RoomDelegate's events and the room's own, on the main queue.
struct VideoRoomDelegate : RoomDelegate {
  // The room reached state 3.
  std::function<void(const std::shared_ptr<VideoRoom>& room)> onRoomConnected;
  // The room ended, once, with the code and text of its first end.
  std::function<void(const std::shared_ptr<VideoRoom>& room, int64_t code, const std::string& message)>
      onVideoStoppped_withCode_andMsg;
  // Sent by the service core when the engine asks for the mixed picture's view: the host makes the render views.
  std::function<void()> onCreateRenderVideoView;
};

// The multi-party video room. The server mixes the members' video into one picture laid out by a template; the
// room shows it in a background render view, the own camera in an own render view over it, and host views over
// chosen members' windows. Its life is the audio room's with the screen kept on, a stop that tears down on a queue
// of its own ("videridoz.udu.videoRoomStopQueue"), a camera permission check and the video resolution at join; it adds
// camera control, the layout requests ("cs_set_template", "cs_main_participants"), the bookkeeping of its render
// views, the closed-camera placeholder and a camera preview of its own (VideoRoom_Unit.cc).
//
// Any thread, as Room says, except the view operations (updateCameraAction, openCamera and closeCamera, the
// sub-template views, the preview), which touch views and must run on the main queue. The camera, media and layout
// operations, like the start, only log a warning for a room that has ended or been followed by a newer conversation;
// so does the stop of a room that has ended and been followed by one.
class DORIDORAZ_EXPORT VideoRoom final : public Room {
 public:
  static constexpr char kStartQueueLabel[] = "videridoz.udu.videoRoomStartQueue";
  static constexpr char kStopQueueLabel[] = "videridoz.udu.videoRoomStopQueue";
  // The host application's image shown where the own camera is closed.
  static constexpr char kClosedCameraImageName[] = "girlPic";

  static std::shared_ptr<VideoRoom> create();
  ~VideoRoom() override;

  // Held weakly.
  std::shared_ptr<VideoRoomDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<VideoRoomDelegate>& delegate);

  // --- Life.

  // Keeps the screen on, then starts the room as the audio room does ("videridoz.udu.videoRoomStartQueue").
  void start();
  // Lets the screen sleep again at once, then on a new concurrent queue ends the room with 2000000.
  void stop();
  // On the start queue: state 1, channel profile 2 for video, the channel-id request (with the layout template and
  // the mixed-video size), then the camera resolution (resolutionType when 0 to 6, else 4).
  void startJoinChannel() override;
  void handleVideoRoomStateWithErrorCode_errorMessage_withParticipant(int64_t code, const std::string& message,
                                                                      const std::optional<Participant>& participant);

  // --- Camera and media.

  // The engine kit's camera switch.
  void switchCamera();
  // Stops (true) or resumes sending and receiving video.
  void disableVideoMode(bool disable);
  // Resumes (stops) sending the own video, records the host's switch and shows the own view (the placeholder).
  void openCamera();
  void closeCamera();
  // Shows the own render view while the camera is open and the closed-camera placeholder while it is closed
  // (made on first use over the own view's superview); nothing without an own render view.
  void updateCameraAction();
  // Hides (or shows) the closed-camera placeholder over parent's content: the view of parent's tag + 1 within
  // parent, made on first use as an aspect-fit image view of "girlPic" on black filling parent's bounds, on top.
  // Also what the service core uses over a member's sub-template view. Main queue.
  static void setClosedCameraPlaceholderHidden(const std::shared_ptr<View>& parent, bool hidden);

  // --- Layout.

  // Sends "cs_set_template" with the template code (empty when none).
  void updateMcuTemplateWithId(const std::optional<std::string>& templateId);
  // Sends "cs_main_participants" with the list of member uuids (a JSON array; null sends the empty text).
  void updateMainParticipantsWithUuids(const Json::Value& uuids);
  // Keeps view under the participant's uuid (replacing an earlier one) when both are given; the dictionary is made
  // in any case.
  void addSubTemplateView_withParticipant(const std::shared_ptr<View>& view,
                                          const std::optional<Participant>& participant);
  // The host views by participant uuid; absent before the first addSubTemplateView_withParticipant.
  std::optional<std::map<std::string, std::shared_ptr<View>>> getSubTemplateViews() const;

  // --- Camera preview (forwarded to the preview operations below).

  void createLocalPreviewFromCamera();
  std::shared_ptr<CaptureVideoPreviewLayer> addLocalVideoPreviewLayerFrame(Rect frame);
  void deleteLocalVideoPreviewFromSuperView();

  // Starts a capture session at high quality on the front camera (logs "前置摄像头获取失败" without one).
  void createLocalCameraPreview();
  // A new preview layer of the session with frame, fitted keeping the aspect; the host adds it to its view.
  std::shared_ptr<CaptureVideoPreviewLayer> renderLocalVideoPreviewLayerFrame(Rect frame);
  // Stops the session, takes the camera in use out of it, removes the layer and forgets the preview.
  void removeLocalVideoPreviewFromSuperView();
  bool isCaptureDevicePositionFront() const { return isCameraFront(); }
  // Moves the preview to the front (true) or back camera, making its input on first use. A camera that cannot be
  // added leaves the session stopped ("captureSession cann't add back camera input").
  void switchCameraPositionWithCurrentIsFront(bool front);
  // The camera at position (1 back, 2 front); absent when there is none.
  std::optional<CaptureDevice> cameroWithPosition(int64_t position) const;

  // --- Properties.

  std::optional<Participant> participant() const;
  void setParticipant(std::optional<Participant> participant);
  std::shared_ptr<CaptureSession> captureSession() const;
  std::shared_ptr<CaptureDeviceInput> backCameraInput() const;
  std::shared_ptr<CaptureDeviceInput> frontCameraInput() const;
  std::shared_ptr<CaptureVideoPreviewLayer> prevLayer() const;
  bool isCameraFront() const;
  bool isCameraOpened() const;
  bool isChating() const;
  int64_t videoPlayMode() const;
  void setVideoPlayMode(int64_t mode);
  int64_t resolutionType() const;
  void setResolutionType(int64_t type);
  Json::Value allVideoTrackArray() const;
  void setAllVideoTrackArray(Json::Value tracks);
  Json::Value unBindvideoTrackArray() const;
  void setUnBindvideoTrackArray(Json::Value tracks);
  std::shared_ptr<VideoRenderView> bgVideoRenderView() const;
  void setBgVideoRenderView(std::shared_ptr<VideoRenderView> view);
  std::shared_ptr<VideoRenderView> myselfRenderView() const;
  void setMyselfRenderView(std::shared_ptr<VideoRenderView> view);
  // The mixed video's size in pixels; 0 until the façade's resolution setting.
  double resolutionWitdh() const;
  void setResolutionWitdh(double width);
  double resolutionHeight() const;
  void setResolutionHeight(double height);

 private:
  VideoRoom() = default;

  const Kind& kind() const override;
  void onConnected() override;
  void onTearDown() override;
  void sendRoomConnected() override;
  void sendRoomStopped(int64_t code, const std::string& message) override;
  // Takes the member's sub-template view out of its superview and out of the dictionary.
  void onParticipantLeft(const std::string& uuid) override;
  // The input of camera position made for the preview, or absent (logged with failureLog).
  std::shared_ptr<CaptureDeviceInput> makeCameraInput(int64_t position, const char* failureLog) const;
  void setCameraOpened(bool opened);

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::optional<Participant> participant_;
  std::shared_ptr<CaptureSession> captureSession_;
  std::shared_ptr<CaptureDeviceInput> backCameraInput_;
  std::shared_ptr<CaptureDeviceInput> frontCameraInput_;
  std::shared_ptr<CaptureVideoPreviewLayer> prevLayer_;
  bool isCameraFront_ = false;
  bool isCameraOpened_ = false;
  bool isChating_ = false;
  int64_t videoPlayMode_ = 0;
  int64_t resolutionType_ = 0;
  Json::Value allVideoTrackArray_;
  Json::Value unBindvideoTrackArray_;
  std::optional<std::map<std::string, std::shared_ptr<View>>> subTemplateViews_;
  std::shared_ptr<VideoRenderView> bgVideoRenderView_;
  std::shared_ptr<VideoRenderView> myselfRenderView_;
  double resolutionWitdh_ = 0.0;
  double resolutionHeight_ = 0.0;
};

}  // namespace doridoraz
