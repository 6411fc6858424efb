import QtQuick
import Zarnik

// Window overlay while the client waits for the user in the browser (linking an account,
// managing the subscription): the pending action, a hint, a loading indicator and the close
// button, which cancels the request.
Rectangle {
    id: overlay
    objectName: "BrowserSignInOverlay"
    // the MainWindow root
    required property MainWindow win

    anchors.fill: parent
    color: ThemePalette.dialogSurface

    function pair(dark, light) { return win.pair(dark, light) }

    // Keeps clicks and pointer movement from the page below.
    MouseArea {
        objectName: "inputShield"
        anchors.fill: parent
        hoverEnabled: true
    }
    Text {
        objectName: "overlayTitle"
        x: 20
        y: 5
        width: overlay.width - 106
        height: 27
        text: overlay.win.billingTextC
        textFormat: Text.PlainText
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        // A long title stops before the close button instead of running under it.
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 16
        font.weight: 650
        color: ThemePalette.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Text {
        objectName: "overlayHint"
        x: 20
        y: 31
        width: overlay.width - 106
        height: 22
        text: overlay.win.browserSignInText
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 12
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    DialogActionButton {
        objectName: "overlayClose"
        x: overlay.width - 60
        y: 7
        width: 46
        height: 46
        picture: "cross"
        accessibleLabel: WindowTexts.t("close")
        focusOnClick: true
        onAction: overlay.win.browserSignInClicked()
    }
    ChatLoadingIndicator {
        objectName: "overlayLoading"
        x: (overlay.width - 32) / 2
        y: (overlay.height - 32) / 2
        width: 32
        height: 32
    }
}
