import QtQuick
import QtTest
import Zarnik
import ZarnikTest

// The add-device QR code as a phone's scanner meets it: a picture of the real window in each
// theme, read by zbarimg, must give back the subscription link.
TestCase {
    id: tc
    name: "QrCode"
    when: windowShown

    property var win: null
    readonly property string link: "https://sub.zarnik.test:8443/sub/demo-subscription-0001"

    function cleanup() {
        if (win) {
            win.destroy()
            win = null
        }
        wait(0)
    }
    function find(name) { return findChild(win.contentItem, name) }
    function luminance(img, x, y) {
        return 0.2126 * img.red(x, y) + 0.7152 * img.green(x, y) + 0.0722 * img.blue(x, y)
    }

    function test_scanned_data() {
        return [
            { tag: "light", theme: 1, dark: 0 },
            { tag: "dark", theme: 2, dark: 1 }
        ]
    }
    function test_scanned(data) {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        WindowTexts.select("en")
        win = c.createObject(null, { width: 1050, height: 780, visible: true })
        verify(win !== null)
        win.appsPageAvailable = false
        win.themeChoice = data.theme
        tryVerify(function () { return win.darkFactor === data.dark })
        win.signedIn = true
        win.accountPresent = true
        win.subscriptionLinkShareable = true
        win.devicesOpen = true
        win.addDeviceOpen = true
        var image = QrTools.maskImage(link)
        verify(image !== undefined && image !== null)
        win.subscriptionQrImage = image
        win.subscriptionLinkText = link
        var qr = null
        tryVerify(function () { qr = find("qrImage"); return qr !== null && qr.visible && qr.width > 0 })
        // The card is the last section: scrolled to the end, the whole code is in view.
        var flick = find("addDeviceScroll")
        find("addDeviceColumn").forceLayout()
        flick.contentY = Math.max(flick.contentHeight - flick.height, 0)
        var top = qr.mapToItem(win.contentItem, 0, 0)
        var bottom = qr.mapToItem(win.contentItem, qr.width, qr.height)
        var view = flick.mapToItem(win.contentItem, 0, 0)
        verify(top.y >= view.y && bottom.y <= view.y + flick.height, "the code is not in view")

        var picture = grabImage(win.contentItem)
        var path = QrTools.picturePath("add-device-" + data.tag + ".png")
        verify(path !== "")
        picture.save(path)
        compare(QrTools.decode(path), link)
        // Light quiet zone two modules inside the code's edges, dark modules in the finder
        // pattern's outer ring, in either theme.
        var module = qr.width / qr.pixelWidth
        var quiet = luminance(picture, Math.floor(top.x + 2 * module), Math.floor(top.y + qr.height / 2))
        verify(quiet > 200, "quiet zone luminance " + quiet)
        var ring = luminance(picture, Math.floor(top.x + 4.5 * module), Math.floor(top.y + 4.5 * module))
        verify(ring < 60, "finder pattern luminance " + ring)
    }
}
