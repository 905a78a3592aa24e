#include "WebServing.h"

void WebServing::SetUp() {
    test.GetServer().Start();
    ASSERT_NE(web, nullptr);
    ASSERT_TRUE(web->IsListening()) << web->GetProblem();
    port = web->GetPort();
    ASSERT_GT(port, 0);
    secret = web->GetSecret();
}
