/*
 * Keeps typed values in one in-memory JSON object and mirrors it to a file. Getters read only
 * memory and give nothing when the key is absent or holds another JSON type; no conversion between
 * types is tried. Setters change memory first and then call write(), which saves the whole object
 * and records the outcome in writeOk_. setFile has to come before the first use of stored values,
 * since it replaces whatever memory holds.
 */
#include "app/kit/UserDefaults.h"

#include <QFile>
#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

#include "app/kit/KitPrivate.h"

namespace ob::kit {

struct UserDefaults::Store {
  QJsonObject values;
};

UserDefaults& UserDefaults::standard() {
  // Created on first use and never deleted, so it can still be used while other static objects are
  // being destroyed at exit.
  static UserDefaults* defaults = new UserDefaults;
  return *defaults;
}

UserDefaults::UserDefaults() : store_(new Store) {}

// Deleted here because Store is a complete type only in this file.
UserDefaults::~UserDefaults() { delete store_; }

void UserDefaults::setFile(const std::string& path) {
  path_ = path;
  store_->values = QJsonObject();
  // The flag describes writes to the current file, so a failure at the previous path is forgotten.
  writeOk_ = true;
  if (path.empty()) return;
  QFile file(toQt(path));
  // Nothing there yet, or not readable as an object: an empty start.
  if (!file.open(QIODevice::ReadOnly)) return;
  // Preferences are a few kilobytes; a file far larger is not ours to read whole.
  if (file.size() > 16 * 1024 * 1024) return;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  if (document.isObject()) store_->values = document.object();
}

void UserDefaults::write() {
  if (path_.empty()) return;
  QSaveFile file(toQt(path_));
  // The chain stops at the first failure. Permissions are narrowed before any content is written,
  // and only commit() puts the temporary file in place of the old one.
  writeOk_ = file.open(QIODevice::WriteOnly) &&
             file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
             file.write(QJsonDocument(store_->values).toJson(QJsonDocument::Indented)) >= 0 && file.commit();
  // The previous file stays as it was, while memory keeps the new value; the next successful write
  // saves both changes.
  if (!writeOk_) file.cancelWriting();
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  const QJsonValue value = store_->values.value(toQt(key));
  if (!value.isString()) return std::nullopt;
  return fromQt(value.toString());
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
  store_->values.insert(toQt(key), toQt(value));
  write();
}

std::optional<int64_t> UserDefaults::integer(const std::string& key) const {
  const QJsonValue value = store_->values.value(toQt(key));
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // Keeps the cast within the int64_t range, whose limit is about 9.22e18; numbers outside count
  // as absent. A fraction is cut toward zero, so 2.9 reads as 2.
  if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) return std::nullopt;
  return static_cast<int64_t>(number);
}

void UserDefaults::setInteger(const std::string& key, int64_t value) {
  store_->values.insert(toQt(key), static_cast<qint64>(value));
  write();
}

std::optional<double> UserDefaults::number(const std::string& key) const {
  const QJsonValue value = store_->values.value(toQt(key));
  if (!value.isDouble()) return std::nullopt;
  return value.toDouble();
}

void UserDefaults::setNumber(const std::string& key, double value) {
  store_->values.insert(toQt(key), value);
  write();
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
  const QJsonValue value = store_->values.value(toQt(key));
  if (!value.isBool()) return std::nullopt;
  return value.toBool();
}

void UserDefaults::setBoolean(const std::string& key, bool value) {
  store_->values.insert(toQt(key), value);
  write();
}

std::optional<std::vector<std::string>> UserDefaults::stringList(const std::string& key) const {
  const QJsonValue value = store_->values.value(toQt(key));
  if (!value.isArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const QJsonValue& item : value.toArray()) {
    // One element of another type rejects the whole list, whereas an empty array gives an empty
    // list.
    if (!item.isString()) return std::nullopt;
    out.push_back(fromQt(item.toString()));
  }
  return out;
}

void UserDefaults::setStringList(const std::string& key, const std::vector<std::string>& value) {
  QJsonArray array;
  for (const std::string& item : value) array.append(toQt(item));
  store_->values.insert(toQt(key), array);
  write();
}

bool UserDefaults::contains(const std::string& key) const { return store_->values.contains(toQt(key)); }

void UserDefaults::remove(const std::string& key) {
  // Removing an unknown key causes no write and leaves the last write's result unchanged.
  if (!store_->values.contains(toQt(key))) return;
  store_->values.remove(toQt(key));
  write();
}

void UserDefaults::clear() {
  store_->values = QJsonObject();
  write();
}

}  // namespace ob::kit
