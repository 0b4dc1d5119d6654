// How reports, exports and the archive show their progress: the status
// bar's first panel and the progress bar. The main window implements the
// observer; the headless report command passes one that shows nothing.
#pragma once

#include <algorithm>
#include <string_view>

namespace pagorix::app {

class TProgressObserver {
 public:
  virtual ~TProgressObserver() = default;
  // Status panel 0 (UTF-8). The window repaints the status bar at once:
  // these operations run without processing messages, so the text would
  // otherwise appear only after the work.
  virtual void SetStatusText(std::string_view text) = 0;
  virtual void ShowProgress(bool visible) = 0;
  virtual void SetProgress(int position, int maximum) = 0;
};

// Shows nothing.
class TSilentProgress final : public TProgressObserver {
 public:
  void SetStatusText(std::string_view) override {}
  void ShowProgress(bool) override {}
  void SetProgress(int, int) override {}
};

// The progress bar of one operation: a maximum, a position and steps of
// one. A bar is a few hundred pixels wide, so of a million steps only
// those that move it by a thousandth (and the last) reach the observer;
// a repaint per record would cost more than the report.
class TProgressBar {
 public:
  explicit TProgressBar(TProgressObserver& observer) : observer_(observer) {}
  // maximum := `maximum`, position := 1, shown.
  void Start(int maximum) {
    maximum_ = maximum;
    position_ = shown_ = 1;
    stride_ = maximum > 1000 ? (maximum + 999) / 1000 : 1;
    observer_.SetProgress(position_, maximum_);
    observer_.ShowProgress(true);
  }
  void Step() { MoveTo(position_ + 1); }
  // Moves forward to `position` (at most the maximum) in one go.
  void MoveTo(int position) {
    if (position > position_) position_ = std::min(position, maximum_);
    if (position_ - shown_ >= stride_ || position_ == maximum_) {
      shown_ = position_;
      observer_.SetProgress(position_, maximum_);
    }
  }
  void Hide() { observer_.ShowProgress(false); }
  int Position() const { return position_; }

 private:
  TProgressObserver& observer_;
  int maximum_ = 0;
  int position_ = 0;
  int shown_ = 0;
  int stride_ = 1;
};

// Status texts of the operations.
inline constexpr std::string_view kStatusBuildingReport = "Формирование отчета";
inline constexpr std::string_view kStatusWritingExcel = "Запись в Excel";
inline constexpr std::string_view kStatusWritingFile = "Запись в файл";
inline constexpr std::string_view kStatusDone = "Готово";

}  // namespace pagorix::app
