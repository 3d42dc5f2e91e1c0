// The settings dialog driven as a user would: the options in and out, the variant boxes by
// their tags, the cache gauge and its spin field, the live look put back on Cancel, a slider
// dragged against one stepped by keys, and the help topic of each page.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "uDialogs.h"
#include "uSettings.h"
#include "uSkins.h"
#include "xEngine.h"
#include "xStorage.h"
#include "xTestFiles.h"
#include "xUiTestEnv.h"

namespace {

// Builds a slider style option from the slider's own state and asks the slider's style where it
// draws the handle, returning that rectangle's centre in slider coordinates, so the drag test's
// mouse press lands on the handle itself and not on the groove beside it.
QPoint HandleCentre(QSlider* slider) {
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  option.singleStep = slider->singleStep();
  option.pageStep = slider->pageStep();
  option.tickPosition = slider->tickPosition();
  option.tickInterval = slider->tickInterval();
  option.subControls = QStyle::SC_All;
  return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

// Options unlike the defaults in every field the dialog shows.
TCompOpts Unusual() {
  TCompOpts options;
  options.FileComp = 1;
  options.ZeroIgnore = false;
  options.MP3Comp = false;
  // 0x2a is binary 101010.
  options.PicVariants = TPicVariants::FromBits(0x2a);  // 1, 3, 5
  options.moPicQuality = false;
  options.moFileOlder = false;
  options.DestFolder = "/media/backup/" + std::string(300, 'd');  // longer than one may type
  options.DelUndo = false;
  options.Priority = 3;
  options.Thumbs = 5;
  options.Cache = false;
  // 1200 is a multiple of 100 inside the spin field's 100 to 50000 range, so it passes through the
  // field unchanged.
  options.CacheCount = 1200;
  return options;
}

}  // namespace

// init builds a fresh world for every test: a temporary home and a skin folder holding two style
// sheets, then storage, engine, skin manager and form. cleanup tears them down and empties the
// application style sheet, so a skin applied in one test does not colour the next.
class TSettingsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TTempDir> Home, SkinFolder;
  // Store is handed by reference to Engine, and Skins to Form, so each must outlive the object
  // built on it; cleanup therefore resets them in the reverse order of init.
  std::unique_ptr<TStorage> Store;
  std::unique_ptr<TEngine> Engine;
  std::unique_ptr<TSkinManager> Skins;
  std::unique_ptr<TSettingsForm> Form;

private slots:
  void init() {
    Home = std::make_unique<TTempDir>();
    SkinFolder = std::make_unique<TTempDir>();
    // The two sheets differ only in colour, so comparing qApp's style sheet with these texts tells
    // which skin is live.
    WriteBytes(SkinFolder->File("Blue.qss"), "QWidget { color: #3366cc; }");
    WriteBytes(SkinFolder->File("Red.qss"), "QWidget { color: #cc3333; }");
    Store = std::make_unique<TStorage>(Home->Path() + "/", TInfo());
    Engine = std::make_unique<TEngine>(*Store, false);
    // The skin list later also shows "Classic" and "Standard", which do not come from files in
    // this folder.
    Skins = std::make_unique<TSkinManager>(std::vector<std::string>{SkinFolder->Path() + "/"});
    // The destination-chooser test expects this program folder as the first place browsing starts
    // when no destination is set.
    Form = std::make_unique<TSettingsForm>(*Skins, "/opt/twinsifter/");
  }
  void cleanup() {
    Form.reset();
    Skins.reset();
    Engine.reset();
    Store.reset();
    qApp->setStyleSheet(QString());
  }

  // Equal minimum and maximum sizes mean the dialog cannot be resized.
  void DesignedDialog() {
    QCOMPARE(Form->windowTitle(), QStringLiteral(" Settings"));
    QCOMPARE(Form->size(), QSize(441, 280));
    QCOMPARE(Form->minimumSize(), Form->maximumSize());
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    const QStringList pages = {QStringLiteral(" Comparison "), QStringLiteral(" Marking and Deletion "),
                               QStringLiteral(" Appearance "), QStringLiteral(" General ")};
    QTabBar* bar = Form->sPages->tabBar();
    QCOMPARE(bar->count(), pages.size());
    for (int i = 0; i < bar->count(); ++i) {
      QCOMPARE(bar->tabText(i), pages[i]);
      // Every page's tab whole on the bar, none behind scroll buttons.
      QVERIFY2(bar->tabRect(i).right() < bar->width() && bar->tabRect(i).left() >= 0, qPrintable(pages[i]));
    }
    QVERIFY(Form->sButtonOK->isDefault());
    QCOMPARE(Form->sButtonOK->text(), QStringLiteral("&OK"));
    QCOMPARE(Form->sButtonCancel->text(), QStringLiteral("&Cancel"));
    QCOMPARE(Form->sButtonHelp->text(), QStringLiteral("&Help"));
    // The PageUp step of 5 checked here is the one the drag test expects for the hue slider.
    QCOMPARE(Form->trkHue->pageStep(), 5);
    QCOMPARE(Form->trkHue->tickInterval(), 36);
    QCOMPARE(Form->trkSat->minimum(), -100);
    QCOMPARE(Form->trkSat->tickInterval(), 20);
  }

  // Bit 0 is element zero, which has no box; bits 1 to 6 belong to the six variant boxes.
  void RoundTripKeepsTheOptionsAndElementZero_data() {
    QTest::addColumn<int>("bits");
    QTest::newRow("unchanged picture only") << 0x01;
    QTest::newRow("no unchanged picture") << 0x00;  // whatever the file said, it comes back
    QTest::newRow("every variant") << 0x7f;
    QTest::newRow("turns without element 0") << 0x0e;
    // 0x71 is binary 1110001: element 0 plus elements 4, 5 and 6 (vertical, horizontal and grey).
    QTest::newRow("mirrors and grey") << 0x71;
  }
  void RoundTripKeepsTheOptionsAndElementZero() {
    QFETCH(int, bits);
    TCompOpts options = Unusual();
    options.PicVariants = TPicVariants::FromBits(static_cast<std::uint8_t>(bits));
    Engine->Spec().Options = options;
    // Clearing the flag first means the final check can only pass if GetOpts sets it.
    Engine->SetRescanNeeded(false);
    Form->SetOpts(*Engine);

    const std::pair<QCheckBox*, int> boxes[] = {{Form->chkR180, 1}, {Form->chkRP90, 2}, {Form->chkRN90, 3},
                                                {Form->chkFV, 4},   {Form->chkFH, 5},   {Form->chkGrey, 6}};
    // Shift binds tighter than &, so this is (bits >> element) & 1: for 0x71, chkFV gets 0x71 >> 4
    // & 1 = 1 (checked) and chkR180 gets 0x71 >> 1 & 1 = 0 (unchecked).
    for (const auto& [box, element] : boxes) QCOMPARE(box->isChecked(), (bits >> element & 1) != 0);
    QCOMPARE(Form->sDestFolder->text().toStdString(), options.DestFolder);

    Form->GetOpts(*Engine);
    const TCompOpts& back = Engine->Spec().Options;
    // All seven bits must come back, including element zero, which no box can change.
    QCOMPARE(back.PicVariants.Bits(), static_cast<std::uint8_t>(bits));
    QCOMPARE(back.FileComp, options.FileComp);
    QCOMPARE(back.ZeroIgnore, options.ZeroIgnore);
    QCOMPARE(back.MP3Comp, options.MP3Comp);
    QCOMPARE(back.moPicQuality, options.moPicQuality);
    QCOMPARE(back.moFileOlder, options.moFileOlder);
    QCOMPARE(back.DestFolder, options.DestFolder);
    QCOMPARE(back.DelUndo, options.DelUndo);
    QCOMPARE(back.Priority, options.Priority);
    QCOMPARE(back.Thumbs, options.Thumbs);
    QCOMPARE(back.Cache, options.Cache);
    QCOMPARE(back.CacheCount, options.CacheCount);
    QVERIFY(Engine->RescanNeeded());  // even with nothing changed
  }

  // Unusual leaves each of these flags false and FileComp at 1, so every click turns an option on,
  // and every comparison shows a change made through the control.
  void ControlsWriteTheirOptions() {
    Engine->Spec().Options = Unusual();
    Form->SetOpts(*Engine);
    // The combo index is written as FileComp unchanged: index 4 gives 4.
    Form->sFileCombo->setCurrentIndex(4);
    Form->chkZero->click();
    Form->chkMP3->click();
    Form->chkMPicQ->click();
    Form->chkMOld->click();
    Form->chkDelUndo->click();
    Form->sDestFolder->setText(QStringLiteral("/srv/moved"));
    Form->cmbPriority->setCurrentIndex(0);
    Form->cmbThumbs->setCurrentIndex(0);
    // Cache starts false in Unusual, so this click makes it true.
    Form->chkUseCache->click();
    Engine->SetRescanNeeded(false);
    Form->GetOpts(*Engine);
    const TCompOpts& options = Engine->Spec().Options;
    QCOMPARE(options.FileComp, std::uint8_t(4));
    QVERIFY(options.ZeroIgnore && options.MP3Comp && options.moPicQuality && options.moFileOlder && options.DelUndo);
    QCOMPARE(options.DestFolder, std::string("/srv/moved"));
    QCOMPARE(options.Priority, std::uint8_t(0));
    QCOMPARE(options.Thumbs, 0);
    QVERIFY(options.Cache);
    QVERIFY(Engine->RescanNeeded());
  }

  // Each box switches the element its tag names, and nothing else.
  void VariantBoxesSwitchTheirElement_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("element");
    QTest::newRow("180") << "chkR180" << 1;
    QTest::newRow("90 left") << "chkRP90" << 2;
    QTest::newRow("90 right") << "chkRN90" << 3;
    QTest::newRow("vertical") << "chkFV" << 4;
    QTest::newRow("horizontal") << "chkFH" << 5;
    QTest::newRow("grey") << "chkGrey" << 6;
  }
  // Two starts: 0x01 has only element 0 set and 0x7e has all six boxes on with element 0 off. Each
  // box is therefore flipped from off and from on, and bit 0 must be untouched either way.
  void VariantBoxesSwitchTheirElement() {
    QFETCH(QString, box);
    QFETCH(int, element);
    for (std::uint8_t start : {std::uint8_t(0x01), std::uint8_t(0x7e)}) {
      Engine->Spec().Options.PicVariants = TPicVariants::FromBits(start);
      Form->SetOpts(*Engine);
      auto* check = Form->findChild<QCheckBox*>(box);
      QVERIFY(check);
      QCOMPARE(check->property("Tag").toInt(), element);
      check->click();
      // A click changes Form->Variants at once. For chkFV (element 4): 0x01 ^ 0x10 = 0x11, and
      // 0x7e ^ 0x10 = 0x6e.
      QCOMPARE(Form->Variants.Bits(), static_cast<std::uint8_t>(start ^ (1U << element)));
      check->click();
      QCOMPARE(Form->Variants.Bits(), start);
      // A third click leaves the box flipped, so GetOpts must write the flipped state, not the
      // opening one.
      check->click();
      Form->GetOpts(*Engine);
      QCOMPARE(Engine->Spec().Options.PicVariants.Bits(), static_cast<std::uint8_t>(start ^ (1U << element)));
    }
  }

  void CacheGaugeFollowsTheSpinField() {
    TCompOpts options;
    options.CacheCount = 1000;
    // This overload takes the options and the number of entries the cache holds; the gauge's
    // maximum is the size and its value the used count, 250 of 1000 giving 25%.
    Form->SetOpts(options, 250);
    QSpinBox* spin = Form->speCacheSize;
    QProgressBar* gauge = Form->sCacheGauge;
    QCOMPARE(spin->minimum(), 100);
    QCOMPARE(spin->maximum(), 50000);
    QCOMPARE(spin->singleStep(), 100);
    QCOMPARE(spin->toolTip(),
             QStringLiteral(" IMPORTANT! Reducing cache size below the actual value will empty the cache! "));
    QCOMPARE(gauge->maximum(), 1000);
    QCOMPARE(gauge->value(), 250);
    QCOMPARE(gauge->text(), QStringLiteral("25%"));

    Form->show();
    spin->setFocus();
    // Up adds one step of 100, 1000 to 1100; the gauge's maximum follows and its value stays at
    // 250.
    QTest::keyClick(spin, Qt::Key_Up);  // a spin step
    QCOMPARE(spin->value(), 1100);
    QCOMPARE(gauge->maximum(), 1100);
    QCOMPARE(gauge->value(), 250);
    QTest::keyClicks(spin, QStringLiteral("77"));  // typing is off
    // Backspace leaves the value alone as well.
    QTest::keyClick(spin, Qt::Key_Backspace);
    QCOMPARE(spin->value(), 1100);
    spin->setValue(200);  // fewer than the cache holds: the gauge shows it full
    QCOMPARE(gauge->maximum(), 200);
    QCOMPARE(gauge->value(), 200);
    Form->GetOpts(*Engine);
    // The size written back is the field's value, not the one SetOpts was given.
    QCOMPARE(Engine->Spec().Options.CacheCount, 200);
  }

  void CacheBoxHidesTheGaugeButKeepsTheSize() {
    TCompOpts options;
    options.Cache = false;
    options.CacheCount = 3000;
    Form->SetOpts(options, 10);
    QVERIFY(Form->sCacheGauge->isHidden());
    QVERIFY(Form->lblCacheUsage->isHidden());
    QVERIFY(!Form->speCacheSize->isEnabled());
    Form->chkUseCache->click();
    QVERIFY(!Form->sCacheGauge->isHidden() && Form->sCacheGauge->isEnabled());
    QVERIFY(!Form->lblCacheUsage->isHidden());
    QVERIFY(Form->speCacheSize->isEnabled());
    // Two steps of 100 while the field is enabled: 3000 becomes 3200. Unticking the box then
    // disables the field but keeps that size.
    Form->speCacheSize->stepBy(2);
    Form->chkUseCache->click();
    QVERIFY(Form->sCacheGauge->isHidden() && !Form->speCacheSize->isEnabled());
    Form->GetOpts(*Engine);
    QVERIFY(!Engine->Spec().Options.Cache);
    QCOMPARE(Engine->Spec().Options.CacheCount, 3200);
  }

  // A stored size the field cannot show is kept unless the user moves it: written back as the
  // field's nearest value it would shrink, and so empty, a full cache on a plain OK.
  void StoredSizeBeyondTheFieldSurvivesOk() {
    // 60000 is above the field's maximum of 50000, so the field shows 50000 while the stored size
    // stays 60000.
    TCompOpts options;
    options.CacheCount = 60000;
    Form->SetOpts(options, 55000);
    QCOMPARE(Form->speCacheSize->value(), 50000);
    Form->GetOpts(*Engine);
    QCOMPARE(Engine->Spec().Options.CacheCount, 60000);
    Form->SetOpts(options, 55000);
    // Once the user moves the field, its value is used: 50000 minus one step of 100 is 49900.
    Form->speCacheSize->stepBy(-1);
    Form->GetOpts(*Engine);
    QCOMPARE(Engine->Spec().Options.CacheCount, 49900);
  }

  void SkinListShowsTheSkinsAndApplies() {
    // Blue is applied before SetOpts so the list opens with it selected; the spy is made after, so
    // this apply is not counted.
    QVERIFY(Skins->Apply("Blue"));
    QSignalSpy changed(Skins.get(), &TSkinManager::Changed);
    Form->SetOpts(*Engine);
    QStringList shown;
    for (int i = 0; i < Form->sSkinsList->count(); ++i) shown << Form->sSkinsList->item(i)->text();
    QCOMPARE(shown, QStringList({"Blue", "Classic", "Red", "Standard"}));
    QCOMPARE(Form->sSkinsList->currentRow(), 0);
    QCOMPARE(Form->InitialSkinIndex, 0);
    QCOMPARE(changed.count(), 0);  // opening shows, applies nothing
    // Choosing a row applies that skin at once and emits Changed once.
    Form->sSkinsList->setCurrentRow(2);
    QCOMPARE(Skins->CurrentName(), std::string("Red"));
    QVERIFY(SameText(qApp->styleSheet(), "QWidget { color: #cc3333; }"));
    QCOMPARE(changed.count(), 1);

    // The current skin's file went away: nothing selected, and Cancel still brings it back.
    QVERIFY(Skins->Apply("Blue"));
    // With Blue.qss gone, the list holds only Classic, Red and Standard, so no row matches the
    // current skin and row 0 is Classic.
    std::filesystem::remove(SkinFolder->File("Blue.qss"));
    Form->SetOpts(*Engine);
    QCOMPARE(Form->InitialSkinIndex, -1);
    QCOMPARE(Form->sSkinsList->currentRow(), -1);
    Form->sSkinsList->setCurrentRow(0);  // "Classic" now
    QCOMPARE(Skins->CurrentName(), std::string("Classic"));
    QVERIFY(qApp->styleSheet().isEmpty());
    // reject brings Blue back even though InitialSkinIndex is -1, so the restore cannot rest on a
    // list row.
    Form->reject();
    QCOMPARE(Skins->CurrentName(), std::string("Blue"));
    QVERIFY(SameText(qApp->styleSheet(), "QWidget { color: #3366cc; }"));
  }

  // Every way of leaving but OK puts the look of the opening moment back; OK keeps the new one.
  void ClosingRestoresTheLookUnlessOk_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("kept");
    QTest::newRow("cancel") << "cancel" << false;
    QTest::newRow("escape") << "escape" << false;
    QTest::newRow("close button") << "close" << false;
    QTest::newRow("ok") << "ok" << true;
  }
  // Execute runs the dialog modally. The zero-delay timer fires inside its event loop, makes the
  // edits and then leaves by the chosen way.
  void ClosingRestoresTheLookUnlessOk() {
    QFETCH(QString, how);
    QFETCH(bool, kept);
    QVERIFY(Skins->Apply("Blue"));
    Skins->SetHue(30);
    Skins->SetSaturation(-10);
    const QString openingSheet = qApp->styleSheet();
    const QColor openingHighlight = QApplication::palette().color(QPalette::Highlight);
    Engine->Spec().Options.ZeroIgnore = true;

    // Starting from the opposite of the expected result means the comparison can only pass if
    // Execute returns it.
    bool result = !kept;
    QTimer::singleShot(0, Form.get(), [&] {
      Form->sPages->setCurrentIndex(2);
      Form->sSkinsList->setCurrentRow(2);  // "Red"
      Form->trkHue->setValue(100);
      Form->trkSat->setValue(50);
      // ZeroIgnore is true in the engine, so this click turns it off, but only in the form until
      // OK writes it.
      Form->chkZero->click();
      QCOMPARE(Skins->CurrentName(), std::string("Red"));  // previewed at once
      QCOMPARE(Skins->Hue(), 100);
      QCOMPARE(Skins->Saturation(), 50);
      if (how == "cancel") Form->sButtonCancel->click();
      // Escape is sent to the list, which has focus on the page, and must still reach the dialog's
      // reject.
      if (how == "escape") QTest::keyClick(Form->sSkinsList, Qt::Key_Escape);
      if (how == "close") Form->close();
      if (how == "ok") Form->sButtonOK->click();
    });
    result = Form->Execute(*Engine);
    QCOMPARE(result, kept);
    if (kept) {
      QCOMPARE(Skins->CurrentName(), std::string("Red"));
      QCOMPARE(Skins->Hue(), 100);
      QCOMPARE(Skins->Saturation(), 50);
      QVERIFY(!Engine->Spec().Options.ZeroIgnore);
    } else {
      QCOMPARE(Skins->CurrentName(), std::string("Blue"));
      QCOMPARE(Skins->Hue(), 30);
      QCOMPARE(Skins->Saturation(), -10);
      QCOMPARE(qApp->styleSheet(), openingSheet);
      // The highlight colour is checked as well as the sheet, so a hue or saturation left applied
      // would show here.
      QCOMPARE(QApplication::palette().color(QPalette::Highlight), openingHighlight);
      QVERIFY(Engine->Spec().Options.ZeroIgnore);  // the edit was never written
    }
  }

  // A drag shows the colour once, when the button comes up; each key step shows it at once.
  void DragAppliesAtReleaseKeysAtEveryStep_data() {
    QTest::addColumn<QString>("slider");
    QTest::newRow("hue") << "trkHue";
    QTest::newRow("saturation") << "trkSat";
  }
  void DragAppliesAtReleaseKeysAtEveryStep() {
    QFETCH(QString, slider);
    Form->SetOpts(*Engine);
    Form->sPages->setCurrentIndex(2);
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    QSlider* track = Form->findChild<QSlider*>(slider);
    QVERIFY(track);
    const bool hue = slider == "trkHue";
    // Reads the value the skin manager holds, which lags behind the slider during a drag.
    const auto applied = [&] { return hue ? Skins->Hue() : Skins->Saturation(); };
    const int start = applied();
    QSignalSpy changed(Skins.get(), &TSkinManager::Changed);

    // Dragging is set by the press on the handle, and the moves stay in one drag.
    const QPoint from = HandleCentre(track);
    QTest::mousePress(track, Qt::LeftButton, Qt::NoModifier, from);
    QVERIFY(Form->Dragging);
    // Moves right in 10-pixel steps up to 60 px; the slider's value rises, but nothing is applied
    // and Changed is not emitted.
    for (int dx = 10; dx <= 60; dx += 10) QTest::mouseMove(track, from + QPoint(dx, 0));
    QVERIFY(track->value() > start);
    QCOMPARE(applied(), start);
    QCOMPARE(changed.count(), 0);
    // The release applies the final value, emitting Changed exactly once.
    QTest::mouseRelease(track, Qt::LeftButton, Qt::NoModifier, from + QPoint(60, 0));
    QVERIFY(!Form->Dragging);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(applied(), track->value());

    track->setFocus();
    const int before = track->value();
    for (int step = 1; step <= 3; ++step) {
      QTest::keyClick(track, Qt::Key_Right);
      // Each Right press moves one single step and applies at once, so after three presses Changed
      // has fired 1 + 3 = 4 times.
      QCOMPARE(applied(), before + step);
      QCOMPARE(changed.count(), 1 + step);
    }
    // PageUp adds the page step of 5, so the total is before + 8 and the fifth Changed.
    QTest::keyClick(track, Qt::Key_PageUp);
    QCOMPARE(applied(), before + 3 + 5);
    QCOMPARE(changed.count(), 5);
  }

  void HelpOpensThePagesTopic_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("topic");
    QTest::newRow("comparison") << 0 << "a2_08_01.htm";
    QTest::newRow("marking") << 1 << "a2_08_02.htm";
    QTest::newRow("appearance") << 2 << "a2_08_03.htm";
    QTest::newRow("general") << 3 << "a2_08_04.htm";
  }
  void HelpOpensThePagesTopic() {
    QFETCH(int, page);
    QFETCH(QString, topic);
    std::vector<std::string> opened;
    // The hook receives the topic name in place of opening help, so the test can record which page
    // asked for which topic.
    Form->OnHelp = [&](const std::string& name) { opened.push_back(name); };
    Form->show();
    Form->sPages->setCurrentIndex(page);
    QTest::mouseClick(Form->sButtonHelp, Qt::LeftButton);
    QCOMPARE(opened, std::vector<std::string>{topic.toStdString()});
    QVERIFY(Form->isVisible());  // the dialog stays open
  }

  void DestinationChooserStartsAtTheProgramFolder() {
    std::vector<std::string> starts;
    TDialogAnswerer answerer;
    // The stub records where each browse starts. It answers with the home folder only when
    // creating folders is allowed, and otherwise returns nothing, as a cancel would.
    answerer.Folder = [&](const std::string& start, bool allowCreate) -> std::optional<std::string> {
      starts.push_back(start);
      if (!allowCreate) return std::nullopt;
      return Home->Path();
    };
    // The previous answerer is restored before any comparison, because a failing QCOMPARE returns
    // from the test and would leave the stub in place.
    const TDialogAnswerer previous = SetDialogAnswerer(answerer);
    Engine->Spec().Options.DestFolder.clear();
    Form->SetOpts(*Engine);
    // With an empty destination, browsing starts at the program folder given to the form's
    // constructor.
    Form->sDestBrowse->click();
    QCOMPARE(Form->sDestFolder->text().toStdString(), Home->Path());
    Form->sDestFolder->setText(QStringLiteral("/no/such/folder"));
    // The typed folder does not exist, so the second browse starts from the folder chosen last,
    // the home path.
    Form->sDestBrowse->click();  // from where it chose last
    SetDialogAnswerer(previous);
    QCOMPARE(starts, (std::vector<std::string>{"/opt/twinsifter/", Home->Path()}));
    QCOMPARE(Form->sDestFolder->maxLength(), 255);
  }

private:
  // Compares a Qt string with UTF-8 text, used to match qApp's style sheet against the sheets
  // written in init.
  static bool SameText(const QString& a, const char* b) { return a == QString::fromUtf8(b); }
};

TS_QTEST_MAIN(TSettingsTest)
#include "uSettingsTest.moc"
