import QtQuick
import Zarnik

// Yellow panel that offers an app update and shows its download; it only raises updateClicked.
Item {
    id: banner

    property bool compact: false
    property bool isDownloading: false
    property string errorText: ""
    property real downloadProgress: 0
    property string newVersion: ""
    signal updateClicked()

    property real shownProgress: 0
    property real animationStart: 0
    property real animationTarget: 0
    property real spinnerAngle: 0

    readonly property string bannerState: isDownloading ? "downloading" : errorText !== "" ? "failed" : "available"
    readonly property int percent: {
        var p = Math.min(Math.max(Number(downloadProgress), 0), 1)
        if (isNaN(p))
            p = 0
        return Math.floor(p * 100 + 0.5)
    }
    readonly property real buttonWidth: compact ? 96 : 108
    readonly property real buttonHeight: compact ? 28 : 44
    readonly property real textColumnWidth: compact ? width - 96 - 4 : width - 108 - 8
    readonly property real fontSize: compact ? 12 : 14

    readonly property string title: {
        if (!compact)
            return WindowTexts.t("app_update")
        if (bannerState === "downloading")
            return WindowTexts.t("update_download") + percent + "%"
        if (bannerState === "failed")
            return WindowTexts.t("update_failed")
        return newVersion !== "" ? WindowTexts.t("version") + newVersion : WindowTexts.t("update_available")
    }
    readonly property string detail: {
        if (bannerState === "downloading")
            return WindowTexts.t("downloading") + percent + "%"
        if (bannerState === "failed")
            return errorText
        return newVersion !== "" ? WindowTexts.t("version") + newVersion : WindowTexts.t("a_new_version_is_available")
    }
    readonly property string buttonLabel: bannerState === "downloading" ? percent + "%"
        : bannerState === "failed" ? WindowTexts.t("try_again") : WindowTexts.t("install_update")
    readonly property string buttonAccessibleLabel: bannerState === "downloading"
        ? WindowTexts.t("downloading_update") + percent + "%"
        : bannerState === "failed" ? WindowTexts.t("retry_the_app_update") : WindowTexts.t("update_the_app")

    implicitHeight: compact ? 36 : 60

    // The bar glides in 120 ms to the furthest progress reported; it never goes back.
    readonly property real reportedProgress: {
        var p = Math.min(Math.max(Number(downloadProgress), 0), 1)
        return isNaN(p) ? 0 : p
    }
    function followProgress() {
        if (!isDownloading || reportedProgress <= animationTarget)
            return
        animationStart = shownProgress
        animationTarget = reportedProgress
        glide.from = animationStart
        glide.to = animationTarget
        glide.restart()
    }
    onReportedProgressChanged: followProgress()
    onIsDownloadingChanged: {
        if (isDownloading) {
            followProgress()
            return
        }
        glide.stop()
        shownProgress = 0
        animationStart = 0
        animationTarget = 0
    }
    Component.onCompleted: followProgress()

    function activate() {
        if (!isDownloading)
            updateClicked()
    }

    NumberAnimation {
        id: glide
        objectName: "progressAnimation"
        target: banner
        property: "shownProgress"
        duration: 120
    }
    SpinAnimation {
        objectName: "spinner"
        target: banner
        property: "spinnerAngle"
        spinning: banner.isDownloading
    }

    Rectangle {
        anchors.fill: parent
        radius: banner.compact ? 10 : 14
        color: "#FFDC76"
    }

    StrokeIcon {
        x: banner.compact ? 11 : 14
        y: banner.compact ? 9 : 21
        width: 18
        height: 18
        name: "refresh"
        color: "#302300"
        rotation: banner.spinnerAngle
        Accessible.role: Accessible.Graphic
    }

    Text {
        id: titleText
        objectName: "title"
        x: banner.compact ? 38 : 44
        y: banner.compact ? 0 : 8
        width: Math.max(0, banner.textColumnWidth - x - 10)
        height: banner.compact ? 36 : 22
        text: banner.title
        textFormat: Text.PlainText
        font.pixelSize: banner.fontSize
        font.weight: 650
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        color: "#302300"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: detailText
        objectName: "detail"
        visible: !banner.compact
        x: 44
        y: 31
        width: Math.max(0, banner.textColumnWidth - 54)
        height: 18
        text: banner.detail
        textFormat: Text.PlainText
        font.pixelSize: 12
        elide: Text.ElideRight
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
        color: "#5B460C"
    }

    Rectangle {
        id: track
        objectName: "track"
        visible: banner.isDownloading
        x: 12
        y: banner.compact ? 33 : 57
        width: Math.max(0, banner.width - 24)
        height: 2
        radius: 1
        color: Qt.rgba(0x30 / 255, 0x23 / 255, 0, 33 / 255)
        Rectangle {
            objectName: "fill"
            width: track.width * banner.shownProgress
            height: 2
            radius: 1
            color: "#302300"
        }
    }

    Rectangle {
        id: button
        x: banner.textColumnWidth
        y: banner.compact ? 4 : 8
        width: banner.buttonWidth
        height: banner.buttonHeight
        radius: banner.compact ? 7 : 10
        color: banner.isDownloading ? Qt.rgba(0x30 / 255, 0x23 / 255, 0, 204 / 255)
             : touch.pressed ? "#181100" : touch.containsMouse ? "#493600" : "#302300"

        Text {
            objectName: "buttonLabel"
            anchors.fill: parent
            text: banner.buttonLabel
            textFormat: Text.PlainText
            font.pixelSize: banner.fontSize
            font.weight: 650
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: "#FFDC76"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        MouseArea {
            id: touch
            anchors.fill: parent
            enabled: !banner.isDownloading
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: banner.activate()
        }

        Accessible.role: Accessible.Button
        Accessible.name: banner.buttonAccessibleLabel
        Accessible.onPressAction: banner.activate()
    }
    readonly property Item actionButton: button
}
