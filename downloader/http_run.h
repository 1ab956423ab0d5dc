// The HTTP run: dirlist.txt from HTTPHost, the size comparison, then one GET per remaining file
// from SourceURL. Only an answer with status 200 counts, asked for without content coding and
// sent without one; each file is received under a temporary name, at most its listed size (the
// listing at most kMaxListingBytes), and renamed only when it holds exactly that size.
#pragma once

#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "downloader/deadlines.h"
#include "downloader/fetched_file.h"
#include "platform/net/http_client.h"

namespace downloader {

class DownloadWindow;

class HttpRun : public QObject {
    Q_OBJECT
public:
    explicit HttpRun(DownloadWindow& form);

    // The HTTP branch of startdownload.
    void start();
    // Exit: the request is dropped without its completion being handled.
    void abort_for_exit();

private:
    void on_request_done(int error, int status, const QString& reason);
    void on_document_data(const QByteArray& block);
    void HTTPSessionEnd();
    void request_error(std::string_view reason);
    void fail_transfer(std::string_view reason);
    std::optional<std::string> refused_answer() const;
    bool read_listing();
    void start_file();
    bool get(const std::string& url, const std::string& local, std::int64_t limit);

    DownloadWindow& form_;
    net::HttpClient http_;
    Deadlines deadlines_;
    std::optional<FetchedFile> receiving_;
    std::int64_t limit_ = 0;  // most bytes the answer in work may bring
    QMetaObject::Connection done_;
};

// The URL of a document below a base: the base (with "http://" put in front when it names no
// scheme), "/" and the document name's bytes as one percent-encoded path segment.
std::string document_url(std::string_view base, std::string_view name);

}  // namespace downloader
