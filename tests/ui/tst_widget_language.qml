import QtQuick
import QtTest
import Zarnik

TestCase {
    id: tc
    name: "LanguageSelector"
    width: 500
    height: 500
    visible: true
    when: windowShown

    ListModel {
        id: two
        ListElement { code: "ru"; name: "Русский" }
        ListElement { code: "en"; name: "English" }
    }
    ListModel { id: none }
    ListModel {
        id: ten
        Component.onCompleted: {
            for (var i = 0; i < 10; ++i)
                append({ code: "l" + i, name: "Language " + i })
        }
    }

    Component {
        id: selectorComponent
        LanguageSelector { x: 20; y: 20; width: 300 }
    }

    SignalSpy { id: pickedSpy; signalName: "picked" }

    function makeSelector(model, index) {
        var s = createTemporaryObject(selectorComponent, tc, { languages: model, currentIndex: index })
        pickedSpy.clear()
        pickedSpy.target = s
        return s
    }

    function cleanup() { WindowTexts.languageIndex = 1 }

    function rowsOf(selector) {
        var out = []
        var kids = selector.popup.list.contentItem.children
        for (var i = 0; i < kids.length; ++i)
            if (kids[i].choiceIndex !== undefined)
                out.push(kids[i])
        return out
    }

    function test_row_shows_current_choice_data() {
        return [
            { tag: "system", index: 0, lang: 1, name: "System default", flag: "system" },
            { tag: "Russian", index: 1, lang: 1, name: "Русский", flag: "ru" },
            { tag: "English shows the US flag", index: 2, lang: 1, name: "English", flag: "us" },
            { tag: "missing element", index: 3, lang: 1, name: "", flag: "" }
        ]
    }

    function test_row_shows_current_choice(data) {
        WindowTexts.languageIndex = data.lang
        var s = makeSelector(two, data.index)
        compare(s.displayName(s.currentIndex), data.name)
        compare(s.flagCode(s.currentIndex), data.flag)
        compare(s.height, 48)
        compare(s.Accessible.name, "Language")
    }

    function test_codes_data() {
        return [
            { tag: "system", index: 0, code: "system" },
            { tag: "ru", index: 1, code: "ru" },
            { tag: "en", index: 2, code: "en" },
            { tag: "beyond the list", index: 3, code: "" }
        ]
    }

    function test_codes(data) {
        var s = makeSelector(two, 0)
        compare(s.codeForIndex(data.index), data.code)
    }

    function test_popup_size_data() {
        return [
            { tag: "two languages", model: two, rows: 3, height: 138 },
            { tag: "no languages", model: none, rows: 1, height: 54 },
            { tag: "ten languages", model: ten, rows: 11, height: 264 }
        ]
    }

    function test_popup_size(data) {
        var s = makeSelector(data.model, 0)
        mouseClick(s)
        verify(s.popupOpen)
        var p = s.popup
        compare(p.entryCount, data.rows)
        compare(p.height, data.height)
        compare(p.width, 300)
        compare(p.y, 54)
        compare(p.x, 0)
        compare(p.list.count, data.rows)
    }

    function test_click_toggles() {
        var s = makeSelector(two, 0)
        mouseClick(s)
        verify(s.popupOpen)
        s.togglePopup()
        verify(!s.popupOpen)
        compare(pickedSpy.count, 0)
    }

    function test_open_keys_data() {
        return [
            { tag: "Return", key: Qt.Key_Return, mods: Qt.NoModifier, opens: true },
            { tag: "Enter", key: Qt.Key_Enter, mods: Qt.NoModifier, opens: true },
            { tag: "Space", key: Qt.Key_Space, mods: Qt.NoModifier, opens: true },
            { tag: "Down", key: Qt.Key_Down, mods: Qt.NoModifier, opens: true },
            { tag: "Shift+Up", key: Qt.Key_Up, mods: Qt.ShiftModifier, opens: true },
            { tag: "Control+Space", key: Qt.Key_Space, mods: Qt.ControlModifier, opens: true },
            { tag: "Left", key: Qt.Key_Left, mods: Qt.NoModifier, opens: false },
            { tag: "Escape", key: Qt.Key_Escape, mods: Qt.NoModifier, opens: false },
            { tag: "letter", key: Qt.Key_R, mods: Qt.NoModifier, opens: false }
        ]
    }

    function test_open_keys(data) {
        var s = makeSelector(two, 2)
        s.forceActiveFocus()
        keyClick(data.key, data.mods)
        compare(s.popupOpen, data.opens)
        if (data.opens)
            compare(s.highlightedIndex, 2)
    }

    // Keys inside the open popup: a sequence, then what was picked.
    function test_popup_keys_data() {
        return [
            { tag: "Return re-chooses the current", index: 2, keys: [Qt.Key_Return], picked: "en" },
            { tag: "Up then Space", index: 2, keys: [Qt.Key_Up, Qt.Key_Space], picked: "ru" },
            { tag: "Up stops at the first row", index: 1, keys: [Qt.Key_Up, Qt.Key_Up, Qt.Key_Up, Qt.Key_Enter], picked: "system" },
            { tag: "Down stops at the last row", index: 1, keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Down, Qt.Key_Return], picked: "en" },
            { tag: "Escape leaves", index: 1, keys: [Qt.Key_Down, Qt.Key_Escape], picked: null },
            { tag: "Tab leaves", index: 1, keys: [Qt.Key_Tab], picked: null },
            { tag: "letters do nothing", index: 1, keys: [Qt.Key_E, Qt.Key_Home, Qt.Key_Return], picked: "ru" }
        ]
    }

    function test_popup_keys(data) {
        var s = makeSelector(two, data.index)
        s.forceActiveFocus()
        keyClick(Qt.Key_Space)
        verify(s.popupOpen)
        for (var i = 0; i < data.keys.length; ++i)
            keyClick(data.keys[i])
        verify(!s.popupOpen)
        if (data.picked === null) {
            compare(pickedSpy.count, 0)
        } else {
            compare(pickedSpy.count, 1)
            compare(pickedSpy.signalArguments[0][0], data.picked)
        }
        // A choice never moves the check mark by itself.
        compare(s.currentIndex, data.index)
    }

    function test_highlight_does_not_move_check_mark() {
        var s = makeSelector(two, 0)
        s.forceActiveFocus()
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        compare(s.highlightedIndex, 1)
        compare(s.currentIndex, 0)
        var rows = rowsOf(s)
        var chosen = rows.filter(function(r) { return r.isChosen })
        compare(chosen.length, 1)
        compare(chosen[0].choiceIndex, 0)
        var highlighted = rows.filter(function(r) { return r.isHighlighted })
        compare(highlighted[0].choiceIndex, 1)
    }

    function test_ten_languages_clamp_at_the_end() {
        var s = makeSelector(ten, 9)
        s.forceActiveFocus()
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        compare(s.highlightedIndex, 10)
        keyClick(Qt.Key_Return)
        compare(pickedSpy.signalArguments[0][0], "l9")
    }

    function test_row_click_picks() {
        var s = makeSelector(two, 0)
        mouseClick(s)
        var p = s.popup
        waitForRendering(p.contentItem)
        var rows = rowsOf(s).filter(function(r) { return r.choiceIndex === 1 })
        compare(rows.length, 1)
        compare(rows[0].Accessible.name, "Русский")
        mouseClick(rows[0])
        compare(pickedSpy.count, 1)
        compare(pickedSpy.signalArguments[0][0], "ru")
        verify(!s.popupOpen)
    }

    function test_empty_model_offers_system_only() {
        var s = makeSelector(none, 0)
        s.forceActiveFocus()
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Down)
        compare(s.highlightedIndex, 0)
        keyClick(Qt.Key_Return)
        compare(pickedSpy.signalArguments[0][0], "system")
    }

    function test_click_outside_closes_without_choice() {
        var s = makeSelector(two, 1)
        mouseClick(s)
        verify(s.popupOpen)
        verify(!s.activeFocus)
        mouseClick(tc, 480, 480)
        verify(!s.popupOpen)
        compare(pickedSpy.count, 0)
        compare(s.popup, null)
        s.forceActiveFocus()
        keyClick(Qt.Key_Down)
        verify(s.popupOpen)
        compare(s.highlightedIndex, 1)
    }

    function test_row_colours() {
        ThemePalette.themeFactor = 1
        var s = makeSelector(two, 0)
        verify(Qt.colorEqual(findChild(s, "background").color, "#222325"))
        mouseMove(s, 100, 20)
        verify(Qt.colorEqual(findChild(s, "background").color, "#27282A"))
        compare(findChild(s, "chevron").rotation, 90)
        mouseClick(s)
        verify(Qt.colorEqual(findChild(s, "background").color, "#292E46"))
        compare(findChild(s, "chevron").rotation, 270)
        s.closePopup()
        compare(findChild(s, "background").border.width, 0)
        s.forceActiveFocus(Qt.TabFocusReason)
        compare(findChild(s, "background").border.width, 1)
    }
}
