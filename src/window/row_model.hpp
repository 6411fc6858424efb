#pragma once
// The core's list models: rows of plain values, one role per field.
#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariant>

#include <vector>

namespace zarnik::window {

using Row = QVariantList;  // one value per role, in role order

// Rows of one row type with its role names (camelCase field names, in field order).
struct RowSet {
  QList<QByteArray> roles;
  std::vector<Row> rows;
  friend bool operator==(const RowSet&, const RowSet&) = default;
};

class RowListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  explicit RowListModel(QList<QByteArray> roles, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const QList<QByteArray>& roles() const { return roles_; }
  const std::vector<Row>& rows() const { return rows_; }
  Q_INVOKABLE QVariantMap get(int row) const;

  // Replaces every row with one reset; nothing happens when the rows are equal.
  void replace(std::vector<Row> rows);
  // Updates in place: removes rows from the end while longer, replaces only rows that differ,
  // appends the missing ones; each step with its own notification.
  void sync(const std::vector<Row>& rows);
  // As sync, for a list that keeps its newest rows: the rows in front of the one whose value of
  // `key_role` is that of the new first row go first, as one removal, so that the rows after
  // them keep their delegates.
  void sync_dropping_front(const std::vector<Row>& rows, int key_role);

 signals:
  void countChanged();

 private:
  QList<QByteArray> roles_;
  std::vector<Row> rows_;
};

}  // namespace zarnik::window
