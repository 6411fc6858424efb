import QtQuick
import Zarnik

// "By paying, you accept the terms of service and privacy policy", the two as links.
Item {
    id: line
    objectName: "BillingConsentLine"

    property var dlg
    property string websiteAddress: ""

    implicitHeight: lead.implicitHeight + 22 + 22
    height: implicitHeight

    Text {
        id: lead
        objectName: "lead"
        width: line.width
        height: implicitHeight
        horizontalAlignment: Text.AlignHCenter
        text: WindowTexts.t("billing_consent")
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: ThemePalette.muted
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    HighlightBox {
        id: terms
        objectName: "termsLink"
        y: lead.height
        x: Math.max(line.width - width, 0) / 2
        text: WindowTexts.t("billing_terms")
        onClicked: line.dlg.openUrl(line.websiteAddress + "/terms")
    }
    Item {
        objectName: "andRow"
        y: lead.height + 22
        width: line.width
        height: 22
        readonly property real groupWidth: andText.implicitWidth + 4 + privacy.width
        Text {
            id: andText
            objectName: "and"
            x: (line.width - parent.groupWidth) / 2
            height: 22
            verticalAlignment: Text.AlignVCenter
            text: WindowTexts.t("billing_consent_and")
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: ThemePalette.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        HighlightBox {
            id: privacy
            objectName: "privacyLink"
            x: andText.x + andText.implicitWidth + 4
            text: WindowTexts.t("billing_privacy")
            onClicked: line.dlg.openUrl(line.websiteAddress + "/privacy")
        }
    }
}
