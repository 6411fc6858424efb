import QtQuick
import QtTest
import Zarnik

TestCase {
    id: tc
    name: "AddDevicePanel"
    when: windowShown

    property var win: null

    function makeWindow() {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        var o = c.createObject(null, { width: 1050, height: 780, visible: true })
        verify(o !== null)
        return o
    }
    function init() {
        WindowTexts.select("en")
        win = makeWindow()
        win.signedIn = true
        win.devicesOpen = true
        win.addDeviceOpen = true
        win.requestActivate()
        tryVerify(function () { return win.active })
        tryVerify(function () { return panel() !== null })
    }
    function cleanup() {
        win.destroy()
        win = null
        wait(0)
    }
    function panel() { return findChild(win.contentItem, "AddDevicePanel") }
    function find(name) { return findChild(panel(), name) }
    function active(name) { var s = find(name); return s !== null && s.active }
    function layout() { find("addDeviceColumn").forceLayout(); var c = find("DeviceCodeCard"); if (c) c.forceLayout() }
    function press(item) {
        layout()
        mouseClick(item, item.width / 2, item.height / 2)
    }

    SignalSpy { id: spyGenerate; signalName: "generateDeviceCode" }
    SignalSpy { id: spyShown; signalName: "addDeviceShown" }
    SignalSpy { id: spyCancelled; signalName: "pendingRequestCancelled" }

    function test_sections_data() {
        return [
            { tag: "loading", set: { accountPresent: false, accountLoading: true }, status: "Loading account…",
              help: false, code: false, link: false },
            { tag: "account loading, not active", set: { accountPresent: true, accountLoading: true },
              status: "An active subscription is required to add a device.", help: false, code: false, link: false },
            { tag: "shareable, link not built yet", set: { subscriptionLinkShareable: true },
              status: "An active subscription is required to add a device.", help: false, code: true, link: false },
            { tag: "active with a link", set: { subscriptionLinkShareable: true, subscriptionLinkText: "https://x/sub/abcdefgh" },
              status: "", help: true, code: true, link: true }
        ]
    }
    function test_sections(data) {
        for (var k in data.set)
            win[k] = data.set[k]
        compare(active("statusSlot"), data.status !== "")
        if (data.status !== "")
            compare(find("addDeviceStatusText").text, data.status)
        compare(active("importHelpSlot"), data.help)
        compare(active("deviceCodeSlot"), data.code)
        compare(active("linkCardSlot"), data.link)
        if (data.link) {
            layout()
            compare(find("importHelpSlot").y, 0)
            compare(find("deviceCodeSlot").y, find("importHelpSlot").height + 16)
            compare(find("linkCardSlot").height, 380)
        }
    }

    function test_geometry() {
        var p = panel()
        compare(p.x, 22)
        compare(p.y, 76)
        compare(p.width, 536)
        win.subscriptionLinkShareable = true
        compare(find("DeviceCodeCard").width, 512)
    }

    function test_code_states() {
        win.subscriptionLinkShareable = true
        spyGenerate.target = win
        spyGenerate.clear()
        var card = find("DeviceCodeCard")
        var gen = findChild(card, "generateButton")
        compare(findChild(gen, "label").text, "Generate code")
        compare(active("actionsSlot"), false)
        press(findChild(gen, "card"))
        compare(spyGenerate.count, 1)
        // request running: disabled at full opacity, spinning
        win.deviceCodePending = true
        compare(gen.opacity, 1)
        tryVerify(function () { return findChild(gen, "icon").rotation > 0 })
        press(findChild(gen, "card"))
        compare(spyGenerate.count, 1)
        // code held
        win.deviceCodePending = false
        win.deviceCode = "012345"
        win.deviceCodeExpiryText = "Expires in 9:58"
        compare(findChild(gen, "label").text, "Generate new code")
        verify(findChild(card, "actionsSlot").active)
        compare(findChild(card, "codeText").text, "012345")
        compare(findChild(card, "expiryText").text, "Expires in 9:58")
        // other account work: dimmed and off
        win.accountBusy = true
        compare(gen.opacity, 0.45)
        press(findChild(gen, "card"))
        compare(spyGenerate.count, 1)
        // expired
        win.accountBusy = false
        win.deviceCode = ""
        win.deviceCodeExpiryText = "This code has expired. Generate a new one."
        compare(findChild(card, "actionsSlot").active, false)
        compare(findChild(gen, "label").text, "Generate code")
    }

    function test_copy_code() {
        win.subscriptionLinkShareable = true
        win.deviceCode = "654321"
        var row = findChild(find("DeviceCodeCard"), "DeviceCodeActions")
        verify(row !== null)
        var copy = findChild(row, "copyCodeButton")
        compare(copy.width, 180)
        compare(copy.x, row.width - 180)
        compare(findChild(copy, "label").text, "Copy code")
        press(findChild(copy, "card"))
        compare(win.deviceCodeCopied, true)
        compare(findChild(copy, "label").text, "Code copied")
        tryCompare(copy, "success", 1)
        // the copy went through the host's hidden field
        compare(findChild(win.contentItem, "deviceCodeCopyField").text, "654321")
        // the window clears the flag after 2 s
        tryCompare(win, "deviceCodeCopied", false, 3000)
        compare(findChild(copy, "label").text, "Copy code")
    }

    function test_link_card() {
        win.subscriptionLinkShareable = true
        win.subscriptionLinkText = "https://x/sub/abcdefgh"
        var card = find("SubscriptionLinkCard")
        verify(card !== null)
        // no image yet: the button alone, centred in the 380 px card
        compare(card.qrSize, 0)
        compare(card.qrTop, 166)
        var copy = findChild(card, "copyLinkButton")
        compare(copy.width, Math.min(card.width, 324))
        compare(copy.y, 166)
        compare(findChild(copy, "label").text, "Copy link")
        press(findChild(copy, "card"))
        compare(win.subscriptionLinkCopied, true)
        compare(findChild(copy, "label").text, "Link copied")
    }

    function test_closing_clears_everything() {
        spyCancelled.target = win
        spyShown.target = win
        win.subscriptionLinkText = "https://x/sub/abcdefgh"
        win.deviceCode = "111111"
        win.deviceCodeCopied = true
        win.subscriptionLinkCopied = true
        var host = findChild(win.contentItem, "subPageHost")
        host.goBack()
        compare(win.addDeviceOpen, false)
        compare(win.devicesOpen, true)
        compare(spyCancelled.count, 1)
        compare(win.deviceCode, "")
        compare(win.subscriptionLinkText, "")
        compare(win.subscriptionQrImage, null)
        compare(win.deviceCodeCopied, false)
        compare(win.subscriptionLinkCopied, false)
        win.addDeviceOpen = true
        compare(spyShown.count, 1)
    }
}
