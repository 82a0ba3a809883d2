// The colour drop-down: its sixteen entries, the colour it remembers, choosing by keyboard
// and mouse, and how the chosen colour shows.

#include "ColorCombo.h"

#include <QAbstractItemView>
#include <QTest>

namespace {

// The box at the dialog's size, shown and with the focus, entries without names.
struct TFixture {
    TColorComboBox Box;

    TFixture()
    {
        // With names off, an entry is painted as colour alone; chosenColourFillsBoxWithoutName
        // depends on this when it samples pixels where a name would stand.
        Box.SetDisplayNames(false);
        Box.resize(145, 22);
    }

    bool Show()
    {
        Box.show();
        Box.activateWindow();
        // Waits for the window system to activate the box and gives false on a timeout, so callers
        // wrap the call in QVERIFY to stop there.
        return QTest::qWaitForWindowActive(&Box);
    }
};

} // namespace

// A slot with a _data partner runs once per row, and each run builds its own box, so no selection
// carries over from one row to the next.
class TestColorCombo : public QObject {
    Q_OBJECT

private slots:
    void entriesAreTheSixteenColoursInOrder()
    {
        const QList<TColor> expected{clBlack, clMaroon, clGreen,  clOlive, clNavy,    clPurple,
                                     clTeal,  clGray,   clSilver, clRed,   clLime,    clYellow,
                                     clBlue,  clFuchsia, clAqua,  clWhite};
        TColorComboBox box;
        QList<TColor> entries;
        // Collecting whatever the box holds and comparing whole lists also catches a missing,
        // extra or swapped entry.
        for (int i = 0; i < box.count(); ++i)
            entries << box.itemData(i).toInt();
        QCOMPARE(entries, expected);
        QVERIFY(!box.isEditable());
    }

    void writingColourSelectsExactEntryOrNone_data()
    {
        QTest::addColumn<TColor>("color");
        QTest::addColumn<int>("index");
        QTest::newRow("first entry") << clBlack << 0;
        QTest::newRow("last entry") << clWhite << 15;
        // The lowest byte of a TColor is red, so 0x0000FF equals clRed, entry 9. The next row,
        // 0x0000FE, must find no entry: there is no nearest match.
        QTest::newRow("red") << TColor(0x0000FF) << 9;
        QTest::newRow("one step off red") << TColor(0x0000FE) << -1;
        QTest::newRow("custom colour") << TColor(0x123456) << -1;
        QTest::newRow("button face") << clBtnFace << -1;
        QTest::newRow("window text") << clWindowText << -1;
    }

    void writingColourSelectsExactEntryOrNone()
    {
        QFETCH(TColor, color);
        QFETCH(int, index);
        TColorComboBox box;
        // Entry 2 is selected first, so a row expecting -1 passes only if the second write clears
        // an existing selection.
        box.SetColorValue(clGreen);
        box.SetColorValue(color);
        QCOMPARE(box.currentIndex(), index);
        QCOMPARE(box.ColorValue(), color);
    }

    void arrowKeysChooseNeighbouringEntry_data()
    {
        QTest::addColumn<TColor>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<TColor>("chosen");
        QTest::newRow("down") << clGreen << int(Qt::Key_Down) << clOlive;
        QTest::newRow("up") << clGreen << int(Qt::Key_Up) << clMaroon;
        // The list does not wrap: from white, the last entry, a further step down stays on white.
        QTest::newRow("down from last") << clWhite << int(Qt::Key_Down) << clWhite;
        // Without an entry the index is -1, so down lands on entry 0, black. Up has nowhere to go
        // and must leave the custom colour as it was.
        QTest::newRow("down without entry") << TColor(0x123456) << int(Qt::Key_Down) << clBlack;
        QTest::newRow("up without entry")
            << TColor(0x123456) << int(Qt::Key_Up) << TColor(0x123456);
    }

    void arrowKeysChooseNeighbouringEntry()
    {
        QFETCH(TColor, start);
        QFETCH(int, key);
        QFETCH(TColor, chosen);
        TFixture f;
        QVERIFY(f.Show());
        f.Box.SetColorValue(start);
        QTest::keyClick(&f.Box, Qt::Key(key));
        QCOMPARE(f.Box.ColorValue(), chosen);
        QVERIFY(!f.Box.view()->isVisible());
    }

    void mouseChoosesEntryFromSwatchList()
    {
        TFixture f;
        QVERIFY(f.Show());
        // Starts from a colour outside the list, so that clRed at the end can only come from the
        // click.
        f.Box.SetColorValue(0x123456);
        f.Box.showPopup();
        QAbstractItemView* list = f.Box.view();
        QTRY_VERIFY(list->isVisible());
        // The rectangle is in viewport coordinates, which is why both the grab and the click go to
        // the viewport and not to the list itself.
        const QRect red = list->visualRect(f.Box.model()->index(9, 0));
        const QImage shown = list->viewport()->grab().toImage();
        QCOMPARE(shown.pixelColor(red.center()), QColor(Qt::red));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, red.center());
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(f.Box.ColorValue(), clRed);
        QCOMPARE(f.Box.currentIndex(), 9);
    }

    void chosenColourFillsBoxWithoutName()
    {
        TFixture f;
        f.Box.SetColorValue(clRed);
        const QImage shown = f.Box.grab().toImage();
        // At the fixture's 145 by 22 and a scale of 1, the samples lie at x = 36 and x = 87 on row
        // 11.
        const int middle = shown.height() / 2;
        // Where a name would start, and well into it.
        QCOMPARE(shown.pixelColor(shown.width() / 4, middle), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(shown.width() * 3 / 5, middle), QColor(Qt::red));
    }

    void colourWithoutEntryShowsEmptyBox_data()
    {
        QTest::addColumn<TColor>("color");
        QTest::newRow("custom colour") << TColor(0x123456);
        QTest::newRow("system colour") << clBtnFace;
    }

    // The expected picture is drawn by a second box with nothing selected, so the test holds under
    // any style or palette. Neither box is shown, which keeps focus marks out of both images.
    void colourWithoutEntryShowsEmptyBox()
    {
        QFETCH(TColor, color);
        TFixture f;
        TFixture empty;
        empty.Box.setCurrentIndex(-1);
        f.Box.SetColorValue(color);
        const QImage shown = f.Box.grab().toImage();
        QCOMPARE(shown, empty.Box.grab().toImage());
    }
};

QTEST_MAIN(TestColorCombo)
#include "tst_colorcombo.moc"
