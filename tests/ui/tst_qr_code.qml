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

    // The real window on the add-device page showing the code of `link`.
    function openCode(theme, dark, width, height) {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        WindowTexts.select("en")
        win = c.createObject(null, { width: width, height: height, visible: true })
        verify(win !== null)
        win.appsPageAvailable = false
        win.themeChoice = theme
        tryVerify(function () { return win.darkFactor === dark })
        win.signedIn = true
        win.accountPresent = true
        win.subscriptionLinkShareable = true
        win.devicesOpen = true
        win.addDeviceOpen = true
        var image = QrTools.maskImage(link)
        verify(image !== undefined && image !== null)
        win.subscriptionQrImage = image
        win.subscriptionLinkText = link
    }

    function test_scanned_data() {
        return [
            { tag: "light", theme: 1, dark: 0 },
            { tag: "dark", theme: 2, dark: 1 }
        ]
    }
    function test_scanned(data) {
        openCode(data.theme, data.dark, 1050, 780)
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

    // Every module is the same whole number of device pixels, whatever room the page gives the
    // code (window size, a page that shrinks it) and whatever the window's scale: the code is
    // the largest such size that fits.
    function test_whole_pixels_per_module_data() {
        var rows = []
        var themes = [{ name: "light", theme: 1, dark: 0 }, { name: "dark", theme: 2, dark: 1 }]
        var sizes = [{ name: "wide", w: 1050, h: 780 }, { name: "low", w: 1050, h: 600 },
                     { name: "narrow", w: 430, h: 780 }, { name: "small", w: 500, h: 520 }]
        var ratios = [0, 1, 1.25, 1.5, 2]   // 0: the window's own
        for (var t = 0; t < themes.length; ++t)
            for (var i = 0; i < sizes.length; ++i)
                for (var r = 0; r < ratios.length; ++r)
                    rows.push({ tag: themes[t].name + ", " + sizes[i].name + ", scale " + (ratios[r] || "of the window"),
                                theme: themes[t].theme, dark: themes[t].dark, w: sizes[i].w, h: sizes[i].h,
                                ratio: ratios[r] })
        return rows
    }
    function test_whole_pixels_per_module(data) {
        openCode(data.theme, data.dark, data.w, data.h)
        var card = null
        tryVerify(function () { card = find("SubscriptionLinkCard"); return card !== null && card.pixels > 0 })
        if (data.ratio > 0)
            card.pixelRatio = data.ratio
        else
            compare(card.pixelRatio, win.screen.devicePixelRatio)
        var ratio = card.pixelRatio
        var qr = find("qrImage")
        var pixels = qr.pixelWidth
        compare(pixels, 41)   // 33 modules and the quiet zones
        compare(qr.height, qr.width)
        var perModule = qr.width * ratio / pixels
        verify(perModule >= 1, "modules of " + perModule + " px")
        fuzzyCompare(perModule, Math.round(perModule), 1e-6, "modules of " + perModule + " px")
        // the largest whole size within the room the card has
        var room = Math.min(card.width, 324) - card.shrink
        verify(qr.width <= room + 1e-6, qr.width + " px in " + room)
        verify(qr.width + pixels / ratio > room, qr.width + " px in " + room)
        // the button still spans the modules exactly, between the quiet zones
        var button = findChild(card, "copyLinkButton")
        if (button.width > card.labelNeed)
            fuzzyCompare(button.width, qr.width * (1 - 8 / pixels), 1e-6)
        fuzzyCompare(button.y, qr.y + qr.height + 8, 1e-6)
    }
}
