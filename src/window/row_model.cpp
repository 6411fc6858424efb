/*
 * Serves rows of plain values to Qt views as a flat list and offers three ways to update them.
 * replace resets the whole model, while sync and sync_dropping_front announce only what changed,
 * so untouched rows keep their delegates. Each change to the row count or order sits between the
 * matching begin and end calls, and countChanged follows once the rows are in place.
 */
#include "window/row_model.hpp"

#include <algorithm>

namespace zarnik::window {

RowListModel::RowListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int RowListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// Undoes the numbering of roleNames: Qt::UserRole is 256, so role 257 is field 0 and 258 is field
// 1. Built-in roles such as Qt::DisplayRole give a negative field and an empty value, as does a
// row shorter than the role list.
QVariant RowListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
  int field = role - Qt::UserRole - 1;
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (field < 0 || field >= row.size()) return {};
  return row[field];
}

QHash<int, QByteArray> RowListModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + 1 + i, roles_[i]);
  return names;
}

QVariantMap RowListModel::get(int row) const {
  QVariantMap m;
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return m;
  const Row& r = rows_[static_cast<std::size_t>(row)];
  for (int i = 0; i < roles_.size() && i < r.size(); ++i) m.insert(QString::fromUtf8(roles_[i]), r[i]);
  return m;
}

void RowListModel::replace(std::vector<Row> rows) {
  if (rows == rows_) return;
  const bool count_changed = rows.size() != rows_.size();
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  if (count_changed) emit countChanged();
}

void RowListModel::sync(const std::vector<Row>& rows) {
  const std::size_t before = rows_.size();
  if (rows_.size() > rows.size()) {
    beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(rows_.size()) - 1);
    rows_.resize(rows.size());
    endRemoveRows();
  }
  // After the removal rows_ is no longer than rows, so rows[i] is in range.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i] != rows[i]) {
      rows_[i] = rows[i];
      QModelIndex idx = index(static_cast<int>(i));
      emit dataChanged(idx, idx);
    }
  }
  if (rows.size() > rows_.size()) {
    // The range is inclusive: growing from 3 to 5 rows announces 3 to 4.
    beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin() + static_cast<std::ptrdiff_t>(rows_.size()), rows.end());
    endInsertRows();
  }
  if (rows_.size() != before) emit countChanged();
}

// With keys 1, 2, 3 and new rows 2, 3, 4, row 0 is removed, then sync finds 2 and 3 in place and
// appends 4. If the new first key is not found, sync rewrites the rows by position.
void RowListModel::sync_dropping_front(const std::vector<Row>& rows, int key_role) {
  auto key_of = [key_role](const Row& r) { return key_role >= 0 && key_role < r.size() ? r[key_role] : QVariant(); };
  if (!rows.empty() && !rows_.empty() && key_of(rows_.front()) != key_of(rows.front())) {
    const QVariant first = key_of(rows.front());
    auto keep = std::find_if(rows_.begin() + 1, rows_.end(), [&](const Row& r) { return key_of(r) == first; });
    if (keep != rows_.end()) {
      beginRemoveRows({}, 0, static_cast<int>(keep - rows_.begin()) - 1);
      rows_.erase(rows_.begin(), keep);
      endRemoveRows();
      emit countChanged();
    }
  }
  sync(rows);
}

}  // namespace zarnik::window
