import QtQuick
import Zarnik

// The add-device panel's one-time code: a warning, the code with "Copy code", the countdown and
// "Generate code". The core writes the code, the countdown and the request state.
Column {
    id: card
    objectName: "DeviceCodeCard"

    required property MainWindow win
    property var host
    // Its texts wrap to any width: no minimum of its own.
    readonly property real implicitMinimumWidth: 0
    readonly property string code: win.deviceCode
    readonly property bool pending: win.deviceCodePending
    readonly property bool generateEnabled: !pending && !win.accountBusy

    spacing: 10

    Text {
        objectName: "accountWarning"
        width: card.width
        text: WindowTexts.t("device_code_account_warning")
        textFormat: Text.PlainText
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Loader {
        objectName: "actionsSlot"
        active: card.code !== ""
        visible: active
        width: card.width
        height: 50
        sourceComponent: Component { DeviceCodeActions { win: card.win; host: card.host; width: card.width } }
    }
    Loader {
        objectName: "expirySlot"
        active: card.win.deviceCodeExpiryText !== ""
        visible: active
        width: card.width
        sourceComponent: Component {
            Text {
                objectName: "expiryText"
                width: card.width
                text: card.win.deviceCodeExpiryText
                textFormat: Text.PlainText
                font.pixelSize: 12
                wrapMode: Text.WordWrap
                color: ThemePalette.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
    PageActionButton {
        objectName: "generateButton"
        width: card.width
        buttonStyle: "neutral"
        iconPath: SubscriptionIcons.refresh
        centeredGroup: true
        text: WindowTexts.t(card.code !== "" ? "device_code_generate_new" : "device_code_generate")
        buttonEnabled: card.generateEnabled
        busy: card.pending
        onClicked: if (card.generateEnabled && card.win) card.win.generateDeviceCode()
    }
}
