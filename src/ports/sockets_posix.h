#pragma once
// Inside the port layer, Linux only: the system's socket headers, for the port layer's files that
// both systems share.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
