"""The audit-ignore page's logic: which entries it shows and keeps, and how it edits
tavro-config.yml (only the one key, comments kept where it can, atomic replace)."""

import os
import stat
import tempfile
import textwrap
import unittest
from unittest import mock

import yaml

import shipped  # noqa: F401  (the scripts on the import path)
import configure_ignore_tables_ui as page  # noqa: E402

# As tavro writes it (four blanks), with a comment a user added.
PROJECT = textwrap.dedent("""\
    service: shop
    datasets:
        base:
            compute:
                cpus: 2
                memory: 4096
            metadata:
                name: Base  # shown in the catalogue
                flows_path: flows.yml
            listeners:
                main:
                    type: db
                    db_type: postgresql
                    db_port: 5433
                    db_user: app
                    db_password: "pw: x"
                    db_database: shop
                    audit_ignore_tables:
                        - sessions
                        - "cache_*"
                        - {table: orders, columns: [updated_at]}
                    watch_enabled: true
                legacy:
                    type: db
                    db_type: MariaDB
                    db_database: old
                files:
                    type: fs
                    target_dir: /data
        other:
            compute: {cpus: 1, memory: 1024}
            metadata: {name: Other}
    x-team: payments
    """)


class EntriesTest(unittest.TestCase):
    def test_listeners_the_page_can_list(self):
        data = yaml.safe_load(PROJECT)
        self.assertEqual(page.dataset_names(data), ["base", "other"])
        self.assertEqual([n for n, _ in page.db_listeners(data, "base")], ["main", "legacy"])
        self.assertEqual(page.db_listeners(data, "other"), [])
        self.assertEqual(page.db_listeners(data, "missing"), [])
        main, legacy = (l for _, l in page.db_listeners(data, "base"))
        self.assertEqual((page.db_kind(main), page.listener_port(main)), ("postgresql", 5433))
        self.assertEqual((page.db_kind(legacy), page.listener_port(legacy)), ("mysql", 3306))

    def test_ticks_and_kept_entries(self):
        entries = ["sessions", "cache_*", {"table": "orders"}, "gone_table", 7]
        tables = ["orders", "sessions", "users"]
        self.assertEqual(page.ticked_tables(entries, tables), ["sessions"])
        self.assertEqual(page.kept_entries(entries, tables), ["cache_*", {"table": "orders"}, "gone_table", 7])
        cases = [
            ([], ["cache_*", {"table": "orders"}, "gone_table", 7]),
            (["sessions"], entries),
            (["users", "orders"], ["cache_*", {"table": "orders"}, "gone_table", 7, "orders", "users"]),
        ]
        for chosen, want in cases:
            with self.subTest(chosen=chosen):
                self.assertEqual(page.new_ignore_list(entries, tables, chosen), want)


class EditTest(unittest.TestCase):
    def expect_only_change(self, before, after, dataset, listener, values):
        want = yaml.safe_load(before)
        want["datasets"][dataset]["listeners"][listener]["audit_ignore_tables"] = values
        self.assertEqual(yaml.safe_load(after), want)

    def test_in_place_edits_keep_the_rest_of_the_text(self):
        cases = [
            ("replace a block list", PROJECT, "main", ["sessions", {"table": "orders", "columns": ["updated_at"]}, "users"]),
            ("empty the list", PROJECT, "main", []),
            ("add the key", PROJECT, "legacy", ["old_log"]),
            ("replace a flow list", PROJECT.replace(
                "audit_ignore_tables:\n                        - sessions\n"
                "                        - \"cache_*\"\n"
                "                        - {table: orders, columns: [updated_at]}",
                "audit_ignore_tables: [a, b]  # noisy"), "main", ["a"]),
            ("replace an empty value", PROJECT.replace("db_database: old", "db_database: old\n"
                                                        "                audit_ignore_tables:"), "legacy", ["t"]),
            ("two blanks, listener last in file", textwrap.dedent("""\
                datasets:
                  d:
                    listeners:
                      db:
                        type: db
                        db_type: mysql
                        # the tables the team agreed on
                        audit_ignore_tables:
                        - a
                        - b
                """), "db", ["b", "c"]),
        ]
        for name, before, listener, values in cases:
            with self.subTest(name):
                dataset = "base" if "base:" in before else "d"
                after, kept = page.set_ignore_tables(before, dataset, listener, values)
                self.assertTrue(kept, after)
                self.expect_only_change(before, after, dataset, listener, values)
                for line in before.splitlines():
                    if "#" in line and "noisy" not in line:
                        self.assertIn(line, after, "comments stay")

    def test_a_layout_it_cannot_edit_is_written_anew_with_the_same_content(self):
        before = "datasets: {d: {listeners: {db: {type: db, db_type: postgresql}}}}\nextra: [1, 2]\n"
        after, kept = page.set_ignore_tables(before, "d", "db", ["t"])
        self.assertFalse(kept)
        self.expect_only_change(before, after, "d", "db", ["t"])

    def test_a_listener_that_is_not_there_is_an_error(self):
        for listener in ("nope", "files"):
            with self.subTest(listener):
                with self.assertRaises(page.ProjectFileError):
                    page.save_ignore_tables(self.write(PROJECT), "base", listener, ["t"], ["t"])

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, text, name=page.PROJECT_FILE):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_save_reads_the_file_as_it_is_now_and_replaces_it_whole(self):
        path = self.write(PROJECT)
        os.chmod(path, 0o640)
        # The file changed after the page loaded it: the save works on the new text.
        with open(path, "a", encoding="utf-8") as f:
            f.write("added-later: yes\n")
        inode = os.stat(path).st_ino

        values, kept = page.save_ignore_tables(path, "base", "main", ["orders", "sessions", "users"], ["users"])
        self.assertTrue(kept)
        self.assertEqual(values, ["cache_*", {"table": "orders", "columns": ["updated_at"]}, "users"])
        st = os.stat(path)
        self.assertNotEqual(st.st_ino, inode, "replaced by a rename, not rewritten in place")
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        with open(path, encoding="utf-8") as f:
            after = f.read()
        self.assertIn("added-later: yes", after)
        self.assertIn("name: Base  # shown in the catalogue", after)
        self.assertEqual(sorted(os.listdir(self.dir.name)), [page.PROJECT_FILE])

    def test_a_project_file_that_is_a_link_is_replaced_not_written_through(self):
        # A cloned project's link must not make the page write outside the project.
        outside = tempfile.TemporaryDirectory()
        self.addCleanup(outside.cleanup)
        target = os.path.join(outside.name, "other.yml")
        with open(target, "w", encoding="utf-8") as f:
            f.write(PROJECT)
        link = os.path.join(self.dir.name, page.PROJECT_FILE)
        os.symlink(target, link)

        page.save_ignore_tables(link, "base", "main", ["orders", "sessions", "users"], ["users"])
        self.assertFalse(os.path.islink(link))
        with open(target, encoding="utf-8") as f:
            self.assertEqual(f.read(), PROJECT, "the link's target is left as it was")
        with open(link, encoding="utf-8") as f:
            self.assertIn("- users", f.read())

    def test_a_failed_write_leaves_the_file_and_no_temporary(self):
        path = self.write(PROJECT)
        with mock.patch.object(page.os, "replace", side_effect=OSError(28, "No space left on device")):
            with self.assertRaises(page.ProjectFileError) as caught:
                page.save_ignore_tables(path, "base", "main", ["users"], ["users"])
        self.assertIn("No space left on device", str(caught.exception))
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), PROJECT)
        self.assertEqual(os.listdir(self.dir.name), [page.PROJECT_FILE])

    def test_unreadable_project_files(self):
        cases = [("missing", None, "cannot read"), ("not yaml", "a: [b", "is not valid YAML"),
                 ("a list", "- a\n", "does not hold a mapping")]
        for name, text, message in cases:
            with self.subTest(name):
                path = self.write(text) if text is not None else os.path.join(self.dir.name, "none.yml")
                with self.assertRaises(page.ProjectFileError) as caught:
                    page.read_project(path)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
