#pragma once

class QProgressBar;
class QString;
class TForm_main;

// What a screen reader says of the recorder window: Italian names and descriptions of its
// controls, the labels as their lists' buddies, the microphone as a button with a menu and the
// level meter as a value. Call it before the input menu and the meter go on the microphone: a
// screen reader may ask for them at once, and the answer is kept. Main thread only.
void SetUpAccessibility(TForm_main& form);
// Names each drop-down list's open list by the list's label. Making the open lists takes a while,
// so it is done after the window's first frame.
void NameOpenLists(TForm_main& form);

// Keeps the bar's accessible description equal to its text, and tells assistive technology when
// a new message (anything but the clock ticking) appears on it.
void ShowBarText(QProgressBar& bar, const QString& text);
