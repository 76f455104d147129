// host::backend() of the `fixture` program: the fixture its serve holds.
#include "hostenv.h"
#include "serve.h"

namespace host {

Backend &backend()
{
    return *sim::served_backend();
}

}  // namespace host
