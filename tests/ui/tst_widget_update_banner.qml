import QtQuick
import QtTest
import Zarnik
import ZarnikTest

TestCase {
    id: tc
    name: "UpdateBanner"
    width: 500
    height: 200
    visible: true
    when: windowShown

    Component { id: bannerComponent; UpdateBanner { width: 400; height: compact ? 36 : 60 } }
    SignalSpy { id: spy; signalName: "updateClicked" }

    function cleanup() {
        TestClock.release()
        WindowTexts.languageIndex = 1
    }

    function make(props) {
        var b = createTemporaryObject(bannerComponent, tc, props)
        spy.clear()
        spy.target = b
        return b
    }

    function test_percent_data() {
        return [
            { tag: "0.424", p: 0.424, n: 42 },
            { tag: "0.425", p: 0.425, n: 43 },
            { tag: "0.005", p: 0.005, n: 1 },
            { tag: "below zero", p: -0.3, n: 0 },
            { tag: "above one", p: 1.7, n: 100 }
        ]
    }

    function test_percent(data) {
        var b = make({ isDownloading: true, downloadProgress: data.p, compact: true })
        compare(b.percent, data.n)
        compare(b.buttonLabel, data.n + "%")
        compare(b.title, "Update download · " + data.n + "%")
        b.compact = false
        compare(b.detail, "Downloading · " + data.n + "%")
        compare(b.title, "App update")
        compare(b.actionButton.Accessible.name, "Downloading update: " + data.n + "%")
    }

    function test_texts_data() {
        return [
            { tag: "available, compact", props: { compact: true }, title: "Update available", button: "Update", a11y: "Update the app" },
            { tag: "available with version, compact", props: { compact: true, newVersion: "2.1.0" }, title: "Version 2.1.0", button: "Update", a11y: "Update the app" },
            { tag: "available, full", props: { compact: false }, title: "App update", detail: "A new version is available", button: "Update", a11y: "Update the app" },
            { tag: "available with version, full", props: { newVersion: "2.1.0" }, title: "App update", detail: "Version 2.1.0", button: "Update", a11y: "Update the app" },
            { tag: "failed, compact", props: { compact: true, errorText: "No space <b>left</b>" }, title: "Update failed", button: "Try again", a11y: "Retry the app update" },
            { tag: "failed, full, error verbatim", props: { errorText: "No space <b>left</b>" }, title: "App update", detail: "No space <b>left</b>", button: "Try again", a11y: "Retry the app update" },
            { tag: "downloading wins over failure", props: { compact: true, errorText: "x", isDownloading: true, downloadProgress: 0.5 }, title: "Update download · 50%", button: "50%", a11y: "Downloading update: 50%" }
        ]
    }

    function test_texts(data) {
        var b = make(data.props)
        compare(findChild(b, "title").text, data.title)
        compare(findChild(b, "title").textFormat, Text.PlainText)
        if (data.detail !== undefined) {
            compare(findChild(b, "detail").text, data.detail)
            compare(findChild(b, "detail").textFormat, Text.PlainText)
            verify(findChild(b, "detail").visible)
        } else {
            verify(!findChild(b, "detail").visible)
        }
        compare(findChild(b, "buttonLabel").text, data.button)
        compare(b.actionButton.Accessible.name, data.a11y)
    }

    function test_russian_compact_version() {
        WindowTexts.languageIndex = 2
        var b = make({ compact: true, newVersion: "2.1.0" })
        compare(b.title, "Доступна версия 2.1.0")
    }

    function test_geometry_data() {
        return [
            { tag: "compact", compact: true, bx: 300, by: 4, bw: 96, bh: 28, radius: 7, titleX: 38, titleW: 252, trackY: 33 },
            { tag: "full", compact: false, bx: 284, by: 8, bw: 108, bh: 44, radius: 10, titleX: 44, titleW: 230, trackY: 57 }
        ]
    }

    function test_geometry(data) {
        var b = make({ compact: data.compact, isDownloading: true })
        var btn = b.actionButton
        compare([btn.x, btn.y, btn.width, btn.height, btn.radius], [data.bx, data.by, data.bw, data.bh, data.radius])
        compare(findChild(b, "title").x, data.titleX)
        compare(findChild(b, "title").width, data.titleW)
        var track = findChild(b, "track")
        verify(track.visible)
        compare([track.x, track.y, track.width, track.height], [12, data.trackY, 376, 2])
        b.isDownloading = false
        verify(!track.visible)
    }

    function test_click_only_when_not_downloading() {
        var b = make({ compact: true })
        mouseClick(b.actionButton)
        b.actionButton.Accessible.pressAction()
        compare(spy.count, 2)
        b.isDownloading = true
        mouseClick(b.actionButton)
        b.actionButton.Accessible.pressAction()
        compare(spy.count, 2)
        verify(Qt.colorEqual(b.actionButton.color, Qt.rgba(0x30 / 255, 0x23 / 255, 0, 204 / 255)))
    }

    // 120 ms at an even pace to the furthest progress reported.
    function test_progress_glides_and_never_drops() {
        TestClock.take()
        var b = make({ isDownloading: true, downloadProgress: 0.2 })
        var t = findChild(b, "progressAnimation")
        compare(b.animationTarget, 0.2)
        TestClock.advance(0)
        TestClock.advance(120)
        compare(b.shownProgress, 0.2)
        verify(!t.running)
        b.downloadProgress = 0.6
        compare(b.animationTarget, 0.6)
        TestClock.advance(0)
        TestClock.advance(60)
        fuzzyCompare(b.shownProgress, 0.4, 1e-6)
        TestClock.advance(60)
        compare(b.shownProgress, 0.6)
        b.downloadProgress = 0.4
        TestClock.advance(0)
        TestClock.advance(120)
        compare(b.shownProgress, 0.6)
        compare(findChild(b, "fill").width, 376 * 0.6)
        b.isDownloading = false
        verify(!t.running)
        compare(b.shownProgress, 0)
        compare(b.animationTarget, 0)
    }

    function test_spinner_turns_while_downloading() {
        TestClock.take()
        var b = make({ isDownloading: true })
        var t = findChild(b, "spinner")
        verify(t.running)
        TestClock.advance(0)
        TestClock.advance(160)
        fuzzyCompare(b.spinnerAngle, 60, 1e-6)
        b.isDownloading = false
        verify(!t.running)
    }
}
