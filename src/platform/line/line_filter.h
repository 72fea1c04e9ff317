// A backend that changes the bytes on their way over another line (telnet, UTF-8): the
// line's own duties pass through, and what the wire still needs after a short write (the
// rest of a glyph, the other half of an IAC IAC, telnet answers) is held here until the
// inner line takes it.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/line/line_backend.h"

namespace plat {

template <size_t kHeldBytes>
class LineFilter : public LineBackend {
 public:
  explicit LineFilter(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {}

  int InputFd() const override { return inner_->InputFd(); }
  short ExtraPollEvents() const override { return inner_->ExtraPollEvents(); }
  bool Carrier() override { return !gone_ && inner_->Carrier(); }
  bool CarrierInPoll() const override { return !gone_ && inner_->CarrierInPoll(); }
  bool AnswersInput() const override { return inner_->AnswersInput(); }
  bool OutputDrained() override { return heldSize_ == 0 && inner_->OutputDrained(); }
  void FlushKernelInput() override { inner_->FlushKernelInput(); }
  void HangUp() override { inner_->HangUp(); }
  void RaiseDtr() override { inner_->RaiseDtr(); }
  void SetHardwareFlow(bool on) override { inner_->SetHardwareFlow(on); }

  bool FlushHeld() override {
    if (gone_) return false;
    while (heldSize_ > 0) {
      const long r = inner_->Write(held_.data(), heldSize_);
      if (r < 0) {
        gone_ = true;
        return false;
      }
      if (r == 0) return false;
      std::copy(held_.begin() + r, held_.begin() + static_cast<long>(heldSize_), held_.begin());
      heldSize_ -= static_cast<size_t>(r);
    }
    return inner_->FlushHeld();
  }

 protected:
  // Bytes that do not fit are dropped whole.
  void Hold(const uint8_t* bytes, size_t n) {
    if (heldSize_ + n > held_.size()) return;
    std::copy(bytes, bytes + n, held_.begin() + static_cast<long>(heldSize_));
    heldSize_ += n;
  }

  std::unique_ptr<LineBackend> inner_;
  bool gone_ = false;  // a write found the line gone

 private:
  std::array<uint8_t, kHeldBytes> held_{};
  size_t heldSize_ = 0;
};

}  // namespace plat
