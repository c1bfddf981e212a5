#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class TLevelProbe;

// The input's level drawn on the microphone picture while recording: the grille fills from the
// bottom with the peak (green up to -18 dBFS, yellow to -6, red above), refreshed 25 times a
// second from the level probe's atomics. A red mark on the stand lights when a sample reached
// full scale and stays until the picture is clicked or the next recording starts. It lies over
// the picture, lets the mouse through, never changes the picture's place or size, and draws the
// picture's keyboard focus frame. Screen readers read it as a value in dB, with its text ("-12
// dB, saturazione") as its description. Main thread only.
class TLevelMeter : public QWidget {
    Q_OBJECT

  public:
    static constexpr double FloorDb = -60.0;  // an empty grille
    static constexpr double YellowDb = -18.0; // green below
    static constexpr double RedDb = -6.0;     // yellow below

    TLevelMeter(QLabel* picture, TLevelProbe& probe);

    void Start();
    // The level to draw from the next Start on (the input's, or the mix of two).
    void SetProbe(TLevelProbe& probe) { probe_ = &probe; }
    void Stop();
    // The level as now drawn, in dBFS (FloorDb or below: nothing drawn).
    double ShownDb() const { return shownDb_; }
    bool ClipShown() const { return clipShown_; }
    // What a screen reader says of the level now shown.
    QString LevelText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Sample();
    void Show(double db, bool clipped);
    // Where the grille and the mark lie, in this widget's coordinates.
    QRectF Grille() const;
    QPointF MarkCentre() const;

    QLabel* const picture_;
    TLevelProbe* probe_;
    QTimer timer_;
    double shownDb_ = FloorDb;
    bool clipShown_ = false;
};
