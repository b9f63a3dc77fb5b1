// A TLS front for TestHttpServer on 127.0.0.1: accepts https connections with a key and a self-signed
// certificate for 127.0.0.1 made when it starts, and hands each request to the plain server behind it,
// whose answer it passes back. The certificate is written to a PEM file for the client to trust.
#pragma once

#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The constructor builds the key, certificate and context before opening the listener, so the
// first accepted connection already finds them; each connection gets its own thread, joined only
// in the destructor.
class TestTlsFront {
public:
    // backendPort: the plain server's port; certificatePath: where the certificate is written.
    TestTlsFront(uint16_t backendPort, const std::string &certificatePath) : backendPort_(backendPort) {
        context_ = SSL_CTX_new(TLS_server_method());
        // A fresh key is made each time, so every front has a new certificate.
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *certificate = X509_new();
        // Version value 2 means X.509 v3, which the extensions added below need.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Valid from an hour before to an hour after now, so checks made shortly around start fall
        // inside the window.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer equals subject: the certificate is self-signed.
        X509_set_issuer_name(certificate, name);
        X509V3_CTX extensionContext;
        X509V3_set_ctx_nodb(&extensionContext);
        X509V3_set_ctx(&extensionContext, certificate, certificate, nullptr, nullptr, 0);
        for (const auto &[nid, value] :
             {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &extensionContext, nid, value);
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
        // Signed after all extensions are added, so the signature covers them.
        X509_sign(certificate, key, EVP_sha256());
        // The context takes its own references, so the local key and certificate can be freed
        // below.
        SSL_CTX_use_certificate(context_, certificate);
        SSL_CTX_use_PrivateKey(context_, key);
        // When the file cannot be opened nothing is written, and the front still starts.
        if (FILE *file = fopen(certificatePath.c_str(), "w")) {
            PEM_write_X509(file, certificate);
            fclose(file);
        }
        X509_free(certificate);
        EVP_PKEY_free(key);

        listen_ = LoopbackListener_open(16, &port_);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    ~TestTlsFront() {
        // Set before the listener is shut down, so the failing accept that follows ends AcceptLoop
        // instead of retrying.
        stopping_ = true;
        shutdown(listen_, SHUT_RDWR);
        acceptor_.join();
        // Threads are joined without being interrupted; each ends when its client or the backend
        // closes.
        for (std::thread &connection : connections_) {
            connection.join();
        }
        close(listen_);
        SSL_CTX_free(context_);
    }

    std::string Url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void AcceptLoop() {
        for (;;) {
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) {
                if (stopping_) {
                    return;
                }
                continue;
            }
            // connections_ is touched only by this thread until the destructor has joined it.
            connections_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    // One request (no body) in, the backend's whole answer out.
    void Serve(int fd) {
        SSL *ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        // A failed handshake skips to freeing the session and closing the socket.
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            // Reads until the blank line that ends the headers or 64 KiB; a request body is not
            // awaited.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, size_t(got));
            }
            // Each request gets its own backend connection, which the backend answers once and
            // closes, so reading to end of stream takes the whole answer.
            const int backend = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(backendPort_);
            // On a failed connect or short send nothing is forwarded, and the client sees the
            // session close with no answer.
            if (connect(backend, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                send(backend, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
                ssize_t got = 0;
                while ((got = recv(backend, buffer, sizeof buffer, 0)) > 0) {
                    // Backend bytes pass through unchanged, so a truncated or reset answer shows
                    // as an early end of stream.
                    if (SSL_write(ssl, buffer, int(got)) <= 0) {
                        break;
                    }
                }
            }
            close(backend);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(fd);
    }

    uint16_t backendPort_;
    SSL_CTX *context_ = nullptr;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};
