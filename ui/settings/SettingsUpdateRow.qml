import QtQuick
import Zarnik

// The update banner under the account row (only while updateAvailable); fades in with
// updateReveal.
Item {
    id: row

    required property var win
    height: 60
    opacity: win ? win.updateReveal : 0

    UpdateBanner {
        objectName: "updateBanner"
        x: 0
        y: 0
        width: row.width
        height: 60
        isDownloading: row.win ? row.win.updateDownloading : false
        errorText: row.win ? row.win.updateErrorText : ""
        downloadProgress: row.win ? row.win.updateProgress : 0
        newVersion: row.win ? row.win.updateNewVersion : ""
        onUpdateClicked: if (row.win) row.win.updateClicked()
    }
}
