#include "keyring/system_keyring.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <memory>

namespace quorvel {

namespace {

// The terminal program has no application object; the keyring's jobs need one for their event loop.
// Made only for the call and only when the program has none of its own.
std::unique_ptr<QCoreApplication> application_for_the_call() {
  if (QCoreApplication::instance() != nullptr) return nullptr;
  static int argc = 1;
  static char name[] = "quorvel";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QCoreApplication>(argc, argv);
}

// Runs `job` to its end in a local event loop: the window keeps painting meanwhile.
KeyStoreResult finish(QKeychain::Job& job) {
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  loop.exec();
  KeyStoreResult result;
  switch (job.error()) {
    case QKeychain::NoError:
      result.outcome = KeyStoreResult::Outcome::done;
      break;
    case QKeychain::EntryNotFound:
      result.outcome = KeyStoreResult::Outcome::absent;
      break;
    default:
      result.outcome = KeyStoreResult::Outcome::unavailable;
      result.problem = job.errorString().toStdString();
      if (result.problem.empty()) result.problem = "系统钥匙串没有响应";
      break;
  }
  return result;
}

template <typename Job>
void prepare(Job& job, const std::string& entry) {
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  job.setKey(QString::fromStdString(entry));
}

}  // namespace

SystemKeyring::SystemKeyring(std::string service, std::string entry)
    : service_(std::move(service)), entry_(std::move(entry)) {}

KeyStoreResult SystemKeyring::read_key() {
  const auto application = application_for_the_call();
  QKeychain::ReadPasswordJob job(QString::fromStdString(service_));
  prepare(job, entry_);
  KeyStoreResult result = finish(job);
  if (result.done()) result.key = job.textData().toStdString();
  return result;
}

KeyStoreResult SystemKeyring::write_key(const std::string& key) {
  const auto application = application_for_the_call();
  QKeychain::WritePasswordJob job(QString::fromStdString(service_));
  prepare(job, entry_);
  job.setTextData(QString::fromStdString(key));
  return finish(job);
}

KeyStoreResult SystemKeyring::erase_key() {
  const auto application = application_for_the_call();
  QKeychain::DeletePasswordJob job(QString::fromStdString(service_));
  prepare(job, entry_);
  return finish(job);
}

}  // namespace quorvel
