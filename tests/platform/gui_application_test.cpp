/*
 * Drives the application object and its helpers under a live Qt event loop, checking that worker
 * calls reach the main thread and that exceptions end up in a message box. A modal box blocks the
 * statement that raises it, so a test expecting one first arms CloseNextMessageBox, whose timer
 * fires inside the box's own loop, records caption and text in a ShownBox and dismisses it.
 */
#include "Application.h"
#include "Exception.h"
#include "GuiApplication.h"
#include "Synchronize.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct ShownBox {
    QString caption, text;
};

// Closes the next modal message box as soon as it is up and tells what it showed.
void CloseNextMessageBox(ShownBox& shown) {
    QTimer::singleShot(10, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no modal widget up, or one that isn't a message box, the cast gives null and
        // another 10 ms shot is armed.
        if (box == nullptr) {
            CloseNextMessageBox(shown);
            return;
        }
        shown = {box->windowTitle(), box->text()};
        box->done(QMessageBox::Ok);
    });
}

class GuiApplicationTest : public ::testing::Test {
  protected:
    // Sets the caption that the message box tests compare against.
    void SetUp() override { Application().SetTitle("Registratore audio mp3 e wav"); }
};

} // namespace

// A worker's synchronised call must run while a message box runs its own loop; without the
// wake-up of the event loop the worker would wait until the box closes.
TEST_F(GuiApplicationTest, SynchronisedCallsRunInsideAMessageBox) {
    QMessageBox box(QMessageBox::Information, "t", "waiting for the worker");
    std::atomic<bool> ranInsideBox = false;
    std::thread worker;
    // A zero timer fires only once box.exec() runs its loop, so the worker can't start before the
    // box is up.
    QTimer::singleShot(0, [&] {
        worker = std::thread([&] {
            Synchronize([&] {
                ranInsideBox = QApplication::activeModalWidget() == &box;
                box.done(0);
            });
        });
    });
    // Closes the box after 5 seconds with result 1, while the synchronised call closes it with 0,
    // so the value of exec() tells which came first.
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, &box, [&] { box.done(1); });
    fallback.start(5000);
    EXPECT_EQ(box.exec(), 0) << "the synchronised call did not run while the box was up";
    // If the fallback closed the box, the worker is still waiting in Synchronize; its call has to
    // be served here, or join() would block forever.
    while (!CheckSynchronize(100) && !ranInsideBox) {
    }
    worker.join();
    EXPECT_TRUE(ranInsideBox);
}

TEST_F(GuiApplicationTest, ProcessMessagesRunsQtEventsAndSynchronisedCalls) {
    bool eventRan = false;
    // A queued call doesn't run in place, so eventRan turns true only if ProcessMessages
    // dispatches it.
    QMetaObject::invokeMethod(
        qApp, [&] { eventRan = true; }, Qt::QueuedConnection);
    Application().ProcessMessages();
    EXPECT_TRUE(eventRan);

    std::atomic<bool> done = false;
    std::thread worker([&] {
        Synchronize([] {});
        done = true;
    });
    // The worker can finish only while this thread keeps serving calls; 500 rounds with 2 ms
    // sleeps give it at least a second.
    for (int i = 0; i < 500 && !done; ++i) {
        Application().ProcessMessages();
        QTest::qSleep(2);
    }
    worker.join();
    EXPECT_TRUE(done);
}

TEST_F(GuiApplicationTest, UnhandledExceptionsShowTheTitleAndGoToStderr) {
    ShownBox shown;
    CloseNextMessageBox(shown);
    ::testing::internal::CaptureStderr();
    Application().HandleException(std::make_exception_ptr(Exception("Channel 0 is not available")));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown.caption, "Registratore audio mp3 e wav");
    EXPECT_EQ(shown.text, "Channel 0 is not available");
    EXPECT_NE(err.find("Channel 0 is not available"), std::string::npos);
}

TEST_F(GuiApplicationTest, MainBlockReportsAnEscapingExceptionAndFails) {
    ShownBox shown;
    CloseNextMessageBox(shown);
    ::testing::internal::CaptureStderr();
    const int status =
        RunMainBlock([]() -> int { throw Exception("lame_enc.dll library could not be loaded."); });
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_EQ(shown.text, "lame_enc.dll library could not be loaded.");
    EXPECT_EQ(RunMainBlock([] { return 0; }), 0);
}

// Both kinds of handler: one wrapped in Guarded, and a widget's own event handler that lets an
// exception escape into the event loop. Each is reported and the program goes on.
TEST_F(GuiApplicationTest, ExceptionsEscapingHandlersAreReportedAndTheProgramGoesOn) {
    class ThrowingWidget : public QWidget {
      protected:
        void mousePressEvent(QMouseEvent*) override { throw Exception("press failed"); }
    };
    QPushButton button("b");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, Guarded([&] {
        // Only the first click throws. The second, at the end of the test, must bring the count to
        // 2 without a box, which shows that the connection survived the exception.
        if (++clicks == 1) {
            throw Exception("click failed");
        }
    }));
    ThrowingWidget widget;
    widget.resize(50, 50);
    button.show();
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));

    for (const char* expected : {"click failed", "press failed"}) {
        ShownBox shown;
        // One arming serves one box, so each pass needs its own before the click.
        CloseNextMessageBox(shown);
        ::testing::internal::CaptureStderr();
        if (std::string(expected) == "click failed") {
            QTest::mouseClick(&button, Qt::LeftButton);
        } else {
            QTest::mouseClick(&widget, Qt::LeftButton);
        }
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(shown.text, expected);
        EXPECT_EQ(shown.caption, "Registratore audio mp3 e wav");
    }
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
}
