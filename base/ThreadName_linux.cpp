/*
 * Cuts the name to 15 characters, because pthread_setname_np refuses longer ones outright.
 */
#include "base/ThreadName.h"

#include <pthread.h>
#include <string>

void nameCurrentThread(const char *name)
{
    const std::string shortName = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), shortName.c_str());
}
