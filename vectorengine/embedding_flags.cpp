/*
 * Both flags start false until the installation job sets them.
 */
#include "vectorengine/embedding_flags.h"

namespace velq {

std::atomic<bool> is_embedding_server_ok{false};
std::atomic<bool> is_embedding_package_downloaded{false};

}  // namespace velq
