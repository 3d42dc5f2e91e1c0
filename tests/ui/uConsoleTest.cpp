// The console window: which lines bring it up, what its export, mail link and saved file hold,
// its actions on an empty list, and lines that come from other threads.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <filesystem>
#include <memory>
#include <thread>

#include "uConsole.h"
#include "uDialogs.h"
#include "xLog.h"
#include "xStorage.h"
#include "xTestFiles.h"
#include "xUiTestEnv.h"

// Registers std::string with Qt's meta-type system, so that it can be held in a QVariant.
Q_DECLARE_METATYPE(std::string)

namespace {

// One console line for Fill. Level is a plain int that Fill casts to TLogLevel, so a row can be
// written as a number. The numbers used are 0 for a warning, 1 for an error, 2 for info, 3 for a
// level with no prefix and 4 for a plain line, as the export prefixes in ExportText show.
struct TLogged {
  std::string Text;
  int Level;
};

// The dialogs answered by the test: the file dialog's requests and the boxes are recorded.
class TAnswers {
public:
  // Installs an answerer whose lambdas hold this. The answerer is therefore valid only while this
  // object lives, and the destructor puts back the one it replaced.
  TAnswers() {
    TDialogAnswerer answerer;
    // A file dialog records its request and answers with NextFile. An empty optional stands for a
    // cancelled dialog, as the save slot's cancel step shows.
    answerer.File = [this](const TFileDialogRequest& request) {
      Requests.push_back(request);
      return NextFile;
    };
    // A box records "caption: text" and answers Ok whatever buttons it offers, so a slot can check
    // every box that would have been shown.
    answerer.Box = [this](const std::string& caption, const std::string& text, TBoxButtons) {
      Boxes.push_back(caption + ": " + text);
      return TBoxAnswer::Ok;
    };
    // SetDialogAnswerer returns the answerer it replaces; it is kept so the destructor can restore
    // it.
    Previous = SetDialogAnswerer(answerer);
  }
  ~TAnswers() { SetDialogAnswerer(Previous); }

  // Empty until a slot sets it, so a file dialog reached without an answer counts as cancelled.
  std::optional<std::string> NextFile;
  std::vector<TFileDialogRequest> Requests;
  std::vector<std::string> Boxes;

private:
  TDialogAnswerer Previous;
};

}  // namespace

// Each slot gets a new console from init, installed as the log sink, and loses it in cleanup.
// Slots that log through LogInfo, LogWarning, LogError or ClearConsole therefore reach only that
// slot's console.
class TConsoleTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TConsole> Console;

  // Adds lines straight to the console with AddLine rather than through the log functions.
  void Fill(const std::vector<TLogged>& lines) {
    for (const TLogged& line : lines) Console->AddLine(line.Text, static_cast<TLogLevel>(line.Level));
  }
  // The text of a top-level row. The console puts a space before each logged text, so "line" reads
  // back as " line".
  QString Row(int i) const { return Console->sListView->topLevelItem(i)->text(0); }

private slots:
  void init() {
    // Install makes this console the sink that the log functions and ClearConsole reach. Without
    // it, the Log calls in the slots below would not add rows.
    Console = std::make_unique<TConsole>();
    Console->Install();
  }
  // When a slot has already released Console, as BelongsToTheMainWindowOnceItExists does, this
  // reset has nothing left to delete.
  void cleanup() { Console.reset(); }

  void Window() {
    // The console starts as a hidden tool window of 520 by 245 with no always-on-top flag. Its
    // list is read-only, has no header and uses a fixed-pitch font of 13 pixels.
    QCOMPARE(Console->windowTitle(), QStringLiteral(" Console"));
    QVERIFY(Console->windowFlags() & Qt::Tool);
    // Above its own main window only: never above other programs, nor above a box it has to answer.
    QVERIFY(!(Console->windowFlags() & Qt::WindowStaysOnTopHint));
    QCOMPARE(Console->size(), QSize(520, 245));
    QVERIFY(!Console->isVisible());
    const QFontInfo font(Console->sListView->font());
    QVERIFY(font.fixedPitch());
    QCOMPARE(font.pixelSize(), 13);
    QVERIFY(Console->sListView->isHeaderHidden());
    QCOMPARE(Console->sListView->editTriggers(), QAbstractItemView::NoEditTriggers);
  }

  void BelongsToTheMainWindowOnceItExists() {
    auto* owner = new QWidget;
    owner->show();
    // A warning logged before any owner exists already brings the console up as a window of its
    // own.
    LogWarning("before the window");
    QVERIFY(Console->isVisible());
    // SetOwner reparents the visible console and keeps it visible, a separate window with the tool
    // flag. Its transient parent becomes the owner's window, which keeps it above that window
    // only. The row logged earlier survives the move.
    Console->SetOwner(owner);
    QVERIFY(Console->isVisible());
    QVERIFY(Console->isWindow());
    QCOMPARE(Console->parentWidget(), owner);
    QVERIFY(Console->windowFlags() & Qt::Tool);
    QVERIFY(!(Console->windowFlags() & Qt::WindowStaysOnTopHint));
    QCOMPARE(Console->windowHandle()->transientParent(), owner->windowHandle());
    QCOMPARE(Console->LineCount(), 1);
    // It goes with the window, and its sink with it.
    const QPointer<TConsole> console = Console.release();
    delete owner;
    QVERIFY(console.isNull());
    // This line must reach no console: it can only pass if the console's destruction removed its
    // sink.
    LogError("after the window");
  }

  void ABoxWithoutAWindowComesUpOverTheOneInUse() {
    Console->show();
    Console->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Console.get()));
    QWidget* parent = nullptr;
    QWindow* over = nullptr;
    // MessageBox is modal and blocks in its own event loop. The check therefore runs from a
    // zero-delay timer that fires inside that loop; it reads the box's parent and transient window
    // and then closes the box so MessageBox returns.
    QTimer::singleShot(0, this, [&] {
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(box);
      parent = box->parentWidget();
      over = box->windowHandle()->transientParent();
      box->close();
    });
    // A box given no parent while the console is the active window is parented to the console and
    // shown over it.
    MessageBox(nullptr, "Failed", TBoxKind::Error);
    QCOMPARE(parent, Console.get());
    QCOMPARE(over, Console->windowHandle());
  }

  void MinimumSizeClamps_data() {
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("got");
    // The minimum is 320 by 240, and each side is clamped on its own. For example, asking for 319
    // by 600 gives 320 by 600, and a size exactly at the bound is kept.
    QTest::newRow("both too small") << QSize(100, 50) << QSize(320, 240);
    QTest::newRow("too narrow") << QSize(319, 600) << QSize(320, 600);
    QTest::newRow("too low") << QSize(700, 239) << QSize(700, 240);
    QTest::newRow("at the bound") << QSize(320, 240) << QSize(320, 240);
  }
  void MinimumSizeClamps() {
    QFETCH(QSize, asked);
    QFETCH(QSize, got);
    Console->show();
    Console->resize(asked);
    QCOMPARE(Console->size(), got);
  }

  void LevelsThatShowTheConsole_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("image");
    // Only warnings and errors show the console, and then only when not quiet. A quiet line is
    // still added and keeps its image. LevelImage gives 1 for a warning, 2 for an error, 0 for
    // info and -1 for level 3, plain and any value beyond, such as 200.
    QTest::newRow("warning") << 0 << false << true << 1;
    QTest::newRow("error") << 1 << false << true << 2;
    QTest::newRow("info") << 2 << false << false << 0;
    QTest::newRow("unused 3") << 3 << false << false << -1;
    QTest::newRow("plain") << 4 << false << false << -1;
    QTest::newRow("beyond") << 200 << false << false << -1;
    QTest::newRow("quiet warning") << 0 << true << false << 1;
    QTest::newRow("quiet error") << 1 << true << false << 2;
  }
  void LevelsThatShowTheConsole() {
    QFETCH(int, level);
    QFETCH(bool, quiet);
    QFETCH(bool, shown);
    QFETCH(int, image);
    ConsoleLog("line", static_cast<TLogLevel>(level), quiet);
    QCOMPARE(Console->LineCount(), 1);
    QCOMPARE(Row(0), QStringLiteral(" line"));
    QCOMPARE(Console->isVisible(), shown);
    QCOMPARE(TConsole::LevelImage(static_cast<TLogLevel>(level)), image);
  }

  void AnErrorAfterACloseBringsTheRowsBack() {
    LogInfo("one");
    LogWarning("two");
    QVERIFY(Console->isVisible());
    // Closing only hides the window: both rows stay. A later info line leaves it hidden, while an
    // error shows it again with all four rows in order.
    QVERIFY(Console->close());
    QVERIFY(!Console->isVisible());
    QCOMPARE(Console->LineCount(), 2);
    LogInfo("three");
    QVERIFY(!Console->isVisible());
    LogError("four");
    QVERIFY(Console->isVisible());
    QCOMPARE(Console->LineCount(), 4);
    QCOMPARE(Row(0), QStringLiteral(" one"));
    QCOMPARE(Row(3), QStringLiteral(" four"));
  }

  void ActionsOnlyWithRows() {
    // Copy, save, send and clear are enabled only while the list has rows. Both the clear action
    // and ClearConsole disable them again.
    const std::vector<QAction*> actions{Console->actCopy, Console->actSave, Console->actSend, Console->actClear};
    for (QAction* action : actions) QVERIFY(!action->isEnabled());
    LogInfo("x");
    for (QAction* action : actions) QVERIFY(action->isEnabled());
    Console->actClear->trigger();
    QCOMPARE(Console->LineCount(), 0);
    for (QAction* action : actions) QVERIFY(!action->isEnabled());
    // The engine's clear before every search empties it the same way.
    LogInfo("y");
    ClearConsole();
    QCOMPARE(Console->LineCount(), 0);
    QVERIFY(!Console->actCopy->isEnabled());

    // Disabled actions do nothing: no dialog, no link.
    TAnswers answers;
    int links = 0;
    Console->OnOpenLink = [&](const std::string&) { ++links; };
    // A disabled QAction ignores trigger, so none of them opens a dialog or a link while the list
    // is empty.
    for (QAction* action : actions) action->trigger();
    QVERIFY(answers.Requests.empty());
    QCOMPARE(links, 0);
  }

  void ActionCaptionsAndHints() {
    // The ampersands mark the keyboard mnemonics of the captions. The tooltips are compared with
    // their padding spaces included.
    QCOMPARE(Console->actCopy->text(), QStringLiteral("&Copy"));
    QCOMPARE(Console->actSave->text(), QStringLiteral("&Save"));
    QCOMPARE(Console->actSend->text(), QStringLiteral("&E-mail"));
    QCOMPARE(Console->actClear->text(), QStringLiteral("Clear"));
    QCOMPARE(Console->actCopy->toolTip(), QStringLiteral(" Copy console to clipboard "));
    QCOMPARE(Console->actSave->toolTip(), QStringLiteral(" Save console to file "));
    QCOMPARE(Console->actSend->toolTip(), QStringLiteral(" Send console information to support "));
    QCOMPARE(Console->actClear->toolTip(), QStringLiteral(" Clear console "));
  }

  void ExportText() {
    // A level prefix such as "WARNING : " goes before the row text, which has its own leading
    // space, giving two spaces. Plain lines and level 3 get no prefix, so "odd" exports as " odd",
    // and an empty line as a single space. Every line, the last included, ends in CRLF.
    Fill({{"plain", 4}, {"careful", 0}, {"broken", 1}, {"noted", 2}, {"odd", 3}, {"", 4}, {"last", 2}});
    Console->BuildText();
    QCOMPARE(Console->ExportLines, (std::vector<std::string>{" plain", "WARNING :  careful", "ERROR :  broken",
                                                             "INFO :  noted", " odd", " ", "INFO :  last"}));
    QCOMPARE(Console->ExportText(), std::string(" plain\r\nWARNING :  careful\r\nERROR :  broken\r\nINFO :  noted\r\n"
                                                " odd\r\n \r\nINFO :  last\r\n"));
    // Rebuilt from the rows each time, never appended to.
    Console->BuildText();
    // A second build still gives seven lines, so BuildText starts from an empty list each time.
    QCOMPARE(Console->ExportLines.size(), std::size_t(7));
  }

  void CopyPutsTheExportOnTheClipboard() {
    Fill({{"a", 0}, {"b", 4}});
    Console->actCopy->trigger();
    // The clipboard holds exactly ExportText, and copying adds no row of its own.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("WARNING :  a\r\n b\r\n"));
    QCOMPARE(Console->LineCount(), 2);  // no failure line
  }

  void MailLink_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("body");
    // Only spaces, carriage returns and line feeds are percent-encoded, and each line ends in
    // %0D%0A. Percent signs, ampersands, question marks, hash signs and bytes above 127 pass
    // through unchanged. For example, a warning "Failed" gives the body
    // WARNING%20:%20%20Failed%0D%0A.
    QTest::newRow("the single warning") << "Failed" << 0 << "WARNING%20:%20%20Failed%0D%0A";
    QTest::newRow("percent and ampersand as they are")
        << "100% & more?#x=1" << 2 << "INFO%20:%20%20100%%20&%20more?#x=1%0D%0A";
    QTest::newRow("line feed and carriage return") << "a\nb\rc" << 4 << "%20a%0Ab%0Dc%0D%0A";
    QTest::newRow("bytes above 127") << QString::fromUtf8("d\xc3\xa9j\xc3\xa0") << 1
                                     << QString::fromUtf8("ERROR%20:%20%20d\xc3\xa9j\xc3\xa0%0D%0A");
  }
  void MailLink() {
    QFETCH(QString, text);
    QFETCH(int, level);
    QFETCH(QString, body);
    // The address contains a space, so the expected link shows that the address is encoded by the
    // same rule as the body.
    Console->SupportAddress = "help desk@example.org";
    Console->AddLine(text.toStdString(), static_cast<TLogLevel>(level));
    const std::string expected =
        "mailto:help%20desk@example.org?subject=[TWINSIFTER]%20Bug%20report!&body=" + body.toStdString();
    QCOMPARE(Console->MailLink(), expected);
    std::vector<std::string> opened;
    Console->OnOpenLink = [&](const std::string& link) { opened.push_back(link); };
    // Send passes OnOpenLink the same string that MailLink returns.
    Console->actSend->trigger();
    QCOMPARE(opened, std::vector<std::string>{expected});
  }

  void DefaultSupportAddressIsAPlaceholder() {
    // Only the domain ending of the default address is checked, not a particular mailbox.
    QVERIFY(Console->SupportAddress.ends_with("@example.org"));
  }

  void SaveWritesTheExportThroughTheDialog() {
    TTempDir dir;
    TAnswers answers;
    Fill({{"first", 0}, {"second \xff byte", 4}});
    answers.NextFile = dir.File("log.txt");
    // The first save asks for a save dialog with pipe-separated filter pairs, a txt suffix, the
    // executable's folder and the name console.txt. The file receives the export bytes as they
    // are, including the byte above 127.
    Console->actSave->trigger();
    QCOMPARE(answers.Requests.size(), std::size_t(1));
    const TFileDialogRequest& first = answers.Requests[0];
    QVERIFY(first.Save);
    QCOMPARE(first.Filter, std::string("Text Files (*.txt)|*.txt|All Files (*.*)|*.*"));
    QCOMPARE(first.DefaultSuffix, std::string("txt"));
    QCOMPARE(first.Folder, ExeFolder());
    QCOMPARE(first.FileName, std::string("console.txt"));
    QCOMPARE(ReadBytes(dir.File("log.txt")), std::string("WARNING :  first\r\n second \xff byte\r\n"));

    // The next save opens where the last one went, and replaces an existing file whole.
    WriteBytes(dir.File("old.txt"), std::string(1000, 'x'));
    answers.NextFile = dir.File("old.txt");
    // The next dialog opens in the folder of the last save, with a trailing slash, and offers its
    // file name. The 1000-byte file is replaced whole rather than overwritten in part.
    Console->actSave->trigger();
    QCOMPARE(answers.Requests[1].Folder, dir.Path() + "/");
    QCOMPARE(answers.Requests[1].FileName, std::string("log.txt"));
    QCOMPARE(ReadBytes(dir.File("old.txt")), std::string("WARNING :  first\r\n second \xff byte\r\n"));

    // Cancel writes nothing.
    answers.NextFile = std::nullopt;
    // A cancelled dialog is still recorded, and it offers old.txt, the last file saved. No box
    // appears and the folder holds only the two files written before.
    Console->actSave->trigger();
    QCOMPARE(answers.Requests.size(), std::size_t(3));
    QCOMPARE(answers.Requests[2].FileName, std::string("old.txt"));
    QVERIFY(answers.Boxes.empty());
    QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
  }

  void SaveFailureIsShownAndKeepsTheRows() {
    TTempDir dir;
    TAnswers answers;
    Fill({{"kept", 1}});
    answers.NextFile = dir.File("missing/log.txt");
    // Saving into a folder that does not exist shows one error box that names the path and adds
    // more text after it. The rows stay, and the missing folder is not created.
    Console->actSave->trigger();
    QCOMPARE(answers.Boxes.size(), std::size_t(1));
    QVERIFY(answers.Boxes[0].starts_with("Error: Cannot create file \"" + dir.File("missing/log.txt") + "\". "));
    QVERIFY(answers.Boxes[0].size() > ("Error: Cannot create file \"" + dir.File("missing/log.txt") + "\". ").size());
    QCOMPARE(Console->LineCount(), 1);
    QVERIFY(!std::filesystem::exists(dir.File("missing")));
  }

  void LinesFromOtherThreadsArriveInOrder() {
    LogInfo("gui 1");
    // Lines and clears from another thread are queued for the interface thread. Until events are
    // processed, only the two lines logged on that thread show.
    std::thread worker([] {
      for (int i = 0; i < 50; ++i) LogInfo("worker " + std::to_string(i));
      ClearConsole();
      LogWarning("after clear");
    });
    worker.join();
    LogInfo("gui 2");  // the interface thread's own line goes in at once
    QCOMPARE(Console->LineCount(), 2);
    QCOMPARE(Row(1), QStringLiteral(" gui 2"));
    // The queued work is then applied in order: the 50 worker lines, then the clear, which also
    // removes both interface-thread lines, then the warning. That leaves one row and shows the
    // console.
    QCoreApplication::processEvents();
    QCOMPARE(Console->LineCount(), 1);
    QCOMPARE(Row(0), QStringLiteral(" after clear"));
    QVERIFY(Console->isVisible());
  }

  void DestructionPutsThePreviousSinkBack() {
    // The fixture console goes first, so the capture installed next is the sink that the inner
    // console replaces and must restore.
    Console.reset();
    TLogCapture capture;
    {
      TConsole console;
      console.Install();
      LogInfo("to the console");
      QCOMPARE(console.LineCount(), 1);
    }
    LogInfo("to the capture");
    // After the inner console is destroyed, lines and clears reach the capture again.
    QCOMPARE(capture.Lines(), (std::vector<TLogCapture::TLine>{{"to the capture", llInfo, false}}));
    ClearConsole();
    QCOMPARE(capture.Clears(), 1);
  }
};

TS_QTEST_MAIN(TConsoleTest)
#include "uConsoleTest.moc"
