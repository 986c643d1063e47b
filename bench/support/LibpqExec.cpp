// The least a recording process can do: load libpq, connect, run one
// statement and exit. The floor the command line's record/start/stop are
// measured against.
#include <libpq-fe.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: libpq-exec CONNINFO SQL\n");
        return 2;
    }
    PGconn* conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "%s", PQerrorMessage(conn));
        PQfinish(conn);
        return 1;
    }
    PGresult* result = PQexec(conn, argv[2]);
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        std::fprintf(stderr, "%s", PQresultErrorMessage(result));
    PQclear(result);
    PQfinish(conn);
    return ok ? 0 : 1;
}
