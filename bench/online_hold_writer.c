/* The application's writer for bench/online_hold: on its own ODBC connection it inserts a row,
 * updates its value, changes its key and deletes another row, one statement at a time, until the
 * file STOP exists; then prints how many statements it sent, how many failed, and the longest
 * one took (seconds): how long the application was held.
 * Usage: online_hold_writer CONNECTION_STRING_FILE STOP FIRST_KEY */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static long sent, failed;
static double longest;

static void run(SQLHDBC dbc, const char* sql) {
    SQLHSTMT stmt;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    const double t0 = now();
    SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS);
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA)
        while ((rc = SQLMoreResults(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        }
    else
        ++failed;
    const double took = now() - t0;
    if (took > longest) longest = took;
    ++sent;
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: online_hold_writer CONNECTION_STRING_FILE STOP FIRST_KEY\n");
        return 2;
    }
    char connection[1024] = {0};
    FILE* f = fopen(argv[1], "r");
    if (!f || !fgets(connection, sizeof connection, f)) return 2;
    fclose(f);
    connection[strcspn(connection, "\r\n")] = 0;
    SQLHENV env;
    SQLHDBC dbc;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLDriverConnect(dbc, NULL, (SQLCHAR*)connection, SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        fprintf(stderr, "online_hold_writer: no connection\n");
        return 1;
    }
    /* Ready: the bench starts the run once this file exists. */
    char ready[1100];
    snprintf(ready, sizeof ready, "%s.ready", argv[2]);
    FILE* r = fopen(ready, "w");
    if (r) fclose(r);
    long key = atol(argv[3]);
    long victim = 1;
    char sql[512];
    while (access(argv[2], F_OK) != 0) {
        snprintf(sql, sizeof sql, "insert into moks.dbo.TBLPROTOKOLLSUMMENWT values (%ld, 'W', 1.5)", key);
        run(dbc, sql);
        snprintf(sql, sizeof sql, "update moks.dbo.TBLPROTOKOLLSUMMENWT set WERT = 2.5 where SUMMEID = %ld and NAEHRWERTCD = 'W'", key);
        run(dbc, sql);
        snprintf(sql, sizeof sql, "update moks.dbo.TBLPROTOKOLLSUMMENWT set NAEHRWERTCD = 'V' where SUMMEID = %ld and NAEHRWERTCD = 'W'", key);
        run(dbc, sql);
        snprintf(sql, sizeof sql, "delete from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID = %ld", victim);
        run(dbc, sql);
        ++key;
        victim += 7;
    }
    printf("%ld %ld %.3f\n", sent, failed, longest);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}
