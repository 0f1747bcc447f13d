"""Listing tables against real servers. Run by the e2e suite, which starts the local
platform's PostgreSQL and MariaDB, opens tunnels to a VM's databases and names them in
TAVRO_TEST_DATABASES (a JSON list of {kind, port, user, password, database})."""

import json
import os
import socket
import unittest

import shipped  # noqa: F401  (the scripts on the import path)
import configure_ignore_tables_ui as page  # noqa: E402

DATABASES = json.loads(os.environ.get("TAVRO_TEST_DATABASES", "[]"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ListTablesTest(unittest.TestCase):
    def setUp(self):
        if not DATABASES:
            self.skipTest("TAVRO_TEST_DATABASES names no database")

    def connect(self, db):
        if db["kind"] == "postgresql":
            import psycopg2
            conn = psycopg2.connect(host="127.0.0.1", port=db["port"], user=db["user"], password=db["password"],
                                    dbname=db["database"])
            conn.autocommit = True
            return conn
        import pymysql
        return pymysql.connect(host="127.0.0.1", port=db["port"], user=db["user"], password=db["password"],
                               database=db["database"], autocommit=True)

    def test_base_tables_of_the_database_only(self):
        for db in DATABASES:
            with self.subTest(db["kind"]):
                conn = self.connect(db)
                with conn.cursor() as cur:
                    if db["kind"] == "postgresql":
                        cur.execute('CREATE TABLE IF NOT EXISTS orders (id int); '
                                    'CREATE TABLE IF NOT EXISTS "Line Items" (id int); '
                                    'CREATE OR REPLACE VIEW recent AS SELECT * FROM orders; '
                                    'CREATE SCHEMA IF NOT EXISTS billing; '
                                    'CREATE TABLE IF NOT EXISTS billing.invoices (id int)')
                    else:
                        for sql in ("CREATE TABLE IF NOT EXISTS orders (id int)",
                                    "CREATE TABLE IF NOT EXISTS `Line Items` (id int)",
                                    "CREATE OR REPLACE VIEW recent AS SELECT * FROM orders"):
                            cur.execute(sql)
                conn.close()
                tables = page.list_tables(db["kind"], "127.0.0.1", db["port"], db["user"], db["password"],
                                          db["database"])
                self.assertEqual(tables, sorted(["Line Items", "audit_log", "orders"]))
                if db["kind"] == "postgresql":
                    self.assertEqual(page.list_tables(db["kind"], "127.0.0.1", db["port"], db["user"], db["password"],
                                                      db["database"], schema="billing"), ["invoices"])

    def test_unreachable_or_refused_databases_are_errors(self):
        for db in DATABASES:
            name = "PostgreSQL" if db["kind"] == "postgresql" else "MySQL"
            cases = [("wrong password", db["port"], db["password"] + "x"),
                     ("nothing listening", free_port(), db["password"])]
            for case, port, password in cases:
                with self.subTest(kind=db["kind"], case=case):
                    with self.assertRaises(page.DatabaseError) as caught:
                        page.list_tables(db["kind"], "127.0.0.1", port, db["user"], password, db["database"])
                    self.assertIn(f"cannot connect to {name} at 127.0.0.1:{port}", str(caught.exception))
                    self.assertNotIn(password, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
