// listener_baseline.c - the least a TLS server does before it listens (a baseline, not product code): loads
// a PEM certificate and key into an OpenSSL server context, binds the control port on all addresses and
// listens, then waits to be killed. Its exec-to-listening time and idle RSS are what the program's start-up
// is measured against.
//
// Build: gcc -O2 listener_baseline.c -o listener_baseline -lssl -lcrypto
// Usage: listener_baseline CERT.pem KEY.pem [PORT]   (PORT defaults to 45871)
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s CERT.pem KEY.pem [PORT]\n", argv[0]);
    return 2;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == NULL || SSL_CTX_use_certificate_chain_file(ctx, argv[1]) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, argv[2], SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    fprintf(stderr, "cannot load the certificate and key\n");
    return 1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons(argc > 3 ? (unsigned short)atoi(argv[3]) : 45871);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0 || listen(fd, 128) != 0) {
    perror("listen");
    return 1;
  }
  for (;;) pause();
}
