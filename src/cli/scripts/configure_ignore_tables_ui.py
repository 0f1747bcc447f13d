"""A page for choosing the tables whose changes a dataset's audit log ignores.

    streamlit run configure_ignore_tables_ui.py        (serves http://localhost:8501)

The page reads tavro-config.yml in the working directory, lets the user pick a dataset,
lists the tables of each of its database listeners (PostgreSQL through psycopg2,
MySQL/MariaDB through pymysql) and saves the ticked ones as that listener's
`audit_ignore_tables`. The databases run on the VM; the user reaches them through a
tunnel (tavro's "Open Proxytunnel"), so host and port are editable and start as
127.0.0.1 and the listener's port.

Saving changes that one key and nothing else: entries the page does not list as tables
(patterns, other schemas' tables, mappings) stay, the rest of the file keeps its text and
comments where it can be edited in place, and the file is replaced atomically.

Only main() knows Streamlit, and the database drivers are imported when a listing is
asked for; everything else is plain functions.
"""

import copy
import os
import stat
import tempfile

PROJECT_FILE = "tavro-config.yml"
IGNORE_KEY = "audit_ignore_tables"
DEFAULT_HOST = "127.0.0.1"
CONNECT_TIMEOUT = 5  # seconds; a tunnel that is not open should not hang the page

POSTGRES_TYPES = ("postgresql", "postgres")
MYSQL_TYPES = ("mysql", "mariadb")
DEFAULT_PORTS = {"postgresql": 5432, "mysql": 3306}


class ProjectFileError(Exception):
    """The project file cannot be read, parsed or saved."""


class DatabaseError(Exception):
    """A listener's database cannot be listed."""


# ---- The project file ----

def read_project(path):
    """The file's text and its parsed content (a mapping)."""
    import yaml

    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise ProjectFileError(f"cannot read {path}: {e.strerror or e}") from None
    try:
        data = yaml.safe_load(text)
    except yaml.YAMLError as e:
        raise ProjectFileError(f"{path} is not valid YAML: {e}") from None
    if not isinstance(data, dict):
        raise ProjectFileError(f"{path} does not hold a mapping")
    return text, data


def dataset_names(data):
    datasets = data.get("datasets")
    return [str(n) for n in datasets] if isinstance(datasets, dict) else []


def db_kind(listener):
    """"postgresql", "mysql" or None for a listener this page cannot list."""
    db_type = str(listener.get("db_type") or "").strip().lower()
    if db_type in POSTGRES_TYPES:
        return "postgresql"
    if db_type in MYSQL_TYPES:
        return "mysql"
    return None


def db_listeners(data, dataset):
    """[(name, listener)] of the dataset's listeners with a database this page can list."""
    ds = (data.get("datasets") or {}).get(dataset)
    listeners = ds.get("listeners") if isinstance(ds, dict) else None
    if not isinstance(listeners, dict):
        return []
    return [(str(name), l) for name, l in listeners.items() if isinstance(l, dict) and db_kind(l)]


def listener_port(listener):
    try:
        port = int(listener.get("db_port") or 0)
    except (TypeError, ValueError):
        port = 0
    return port if 0 < port < 65536 else DEFAULT_PORTS[db_kind(listener)]


def ignore_entries(listener):
    entries = listener.get(IGNORE_KEY)
    return list(entries) if isinstance(entries, list) else []


def ticked_tables(entries, tables):
    """The listed tables the current entries already ignore."""
    listed = set(tables)
    return [e for e in entries if isinstance(e, str) and e in listed]


def kept_entries(entries, tables):
    """Entries the page shows no box for (patterns, tables it did not list, mappings)."""
    listed = set(tables)
    return [e for e in entries if not (isinstance(e, str) and e in listed)]


def new_ignore_list(entries, tables, chosen):
    """The entries with the listed tables set to `chosen`: what the page does not list
    keeps its place, unticked tables go, newly ticked ones follow in listing order."""
    listed, chosen_set = set(tables), set(chosen)
    result = [e for e in entries if not (isinstance(e, str) and e in listed) or e in chosen_set]
    present = {e for e in result if isinstance(e, str)}
    result += [t for t in tables if t in chosen_set and t not in present]
    return result


def _find(mapping_node, key):
    for k, v in mapping_node.value:
        if getattr(k, "value", None) == key:
            return k, v
    return None, None


def _content_end(node):
    """Index just after the node's last character (a block collection's own end mark
    points at whatever follows it, past line breaks and comments)."""
    import yaml

    if isinstance(node, yaml.MappingNode) and not node.flow_style and node.value:
        k, v = node.value[-1]
        return max(k.end_mark.index, _content_end(v))
    if isinstance(node, yaml.SequenceNode) and not node.flow_style and node.value:
        return _content_end(node.value[-1])
    return node.end_mark.index


def _flow(value):
    """One value in YAML's flow form, on one line."""
    import yaml

    # Dumped inside a list: a lone scalar would come with a document end marker.
    text = yaml.safe_dump([value], default_flow_style=True, allow_unicode=True, width=float("inf")).strip()
    return text[1:-1]


def _edit_in_place(text, dataset, listener, values):
    """The text with only the listener's ignore list rewritten, or None where the file's
    layout is not one this edit knows (the caller then writes the file anew)."""
    import yaml

    try:
        root = yaml.compose(text, Loader=yaml.SafeLoader)
    except yaml.YAMLError:
        return None
    node = root
    key_node = None
    for key in ("datasets", dataset, "listeners", listener):
        if not isinstance(node, yaml.MappingNode):
            return None
        key_node, node = _find(node, key)
        if node is None:
            return None
    if not isinstance(node, yaml.MappingNode) or node.flow_style or not node.value:
        return None
    indent = node.value[0][0].start_mark.column
    step = max(indent - key_node.start_mark.column, 2)
    if values:
        block = "".join("\n" + " " * (indent + step) + "- " + _flow(v) for v in values)
    else:
        block = " []"
    ik, iv = _find(node, IGNORE_KEY)
    if ik is None:
        at = _content_end(node)
        return text[:at] + "\n" + " " * indent + IGNORE_KEY + ":" + block + text[at:]
    colon = text.find(":", ik.end_mark.index)
    if colon < 0:
        return None
    value_empty = isinstance(iv, yaml.ScalarNode) and iv.end_mark.index <= iv.start_mark.index
    end = colon + 1 if value_empty else _content_end(iv)
    return text[:ik.end_mark.index] + ":" + block + text[end:]


def set_ignore_tables(text, dataset, listener, values):
    """The project file's new text with the listener's `audit_ignore_tables` = values,
    every other key as it was. Returns (text, comments_kept)."""
    import yaml

    try:
        data = yaml.safe_load(text)
        target = data["datasets"][dataset]["listeners"][listener]
    except (yaml.YAMLError, KeyError, TypeError):
        raise ProjectFileError(f"listener '{listener}' of dataset '{dataset}' is not in the project file") from None
    if not isinstance(target, dict):
        raise ProjectFileError(f"listener '{listener}' of dataset '{dataset}' is not a mapping")
    expected = copy.deepcopy(data)
    expected["datasets"][dataset]["listeners"][listener][IGNORE_KEY] = list(values)

    edited = _edit_in_place(text, dataset, listener, values)
    if edited is not None:
        try:
            if yaml.safe_load(edited) == expected:
                return edited, True
        except yaml.YAMLError:
            pass
    # A layout the in-place edit does not know: the same content written anew.
    return yaml.safe_dump(expected, sort_keys=False, allow_unicode=True, default_flow_style=False), False


def write_atomically(path, text):
    """Replaces the file in one rename, keeping the mode of a regular file; a reader sees
    the old or the new file, never a part. The project may be someone else's clone, so a
    symbolic link at `path` is replaced by the file, never written through."""
    target = path
    directory = os.path.dirname(target) or "."
    try:
        st = os.lstat(target)
        mode = stat.S_IMODE(st.st_mode) if stat.S_ISREG(st.st_mode) else 0o644
    except FileNotFoundError:
        mode = 0o644
    fd, tmp = tempfile.mkstemp(prefix=".tavro-config.", suffix=".tmp", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, target)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def save_ignore_tables(path, dataset, listener, tables, chosen):
    """Reads the file as it is now, sets the listener's ignore list from the ticked
    tables and writes it back. Returns (the new list, comments_kept)."""
    text, data = read_project(path)
    listeners = dict(db_listeners(data, dataset))
    if listener not in listeners:
        raise ProjectFileError(f"listener '{listener}' of dataset '{dataset}' is not in {path} any more")
    values = new_ignore_list(ignore_entries(listeners[listener]), tables, chosen)
    new_text, comments_kept = set_ignore_tables(text, dataset, listener, values)
    try:
        write_atomically(path, new_text)
    except OSError as e:
        raise ProjectFileError(f"cannot write {path}: {e.strerror or e}") from None
    return values, comments_kept


# ---- Databases ----

def list_tables(kind, host, port, user, password, database, schema=None, timeout=CONNECT_TIMEOUT):
    """The names of the base tables of `database` (PostgreSQL: of `schema`, "public" by
    default), sorted. Raises DatabaseError."""
    if kind == "postgresql":
        return _list_postgres(host, port, user, password, database, schema or "public", timeout)
    if kind == "mysql":
        return _list_mysql(host, port, user, password, database, timeout)
    raise DatabaseError(f"unsupported database type {kind!r}")


_TABLES_SQL = ("SELECT table_name FROM information_schema.tables "
               "WHERE table_schema = %s AND table_type = 'BASE TABLE' ORDER BY table_name")


def _query_tables(conn, driver_error, database, schema):
    """The base tables of `schema` on an open connection, which it closes."""
    try:
        with conn.cursor() as cur:
            cur.execute(_TABLES_SQL, (schema,))
            return sorted(row[0] for row in cur.fetchall())
    except driver_error as e:
        raise DatabaseError(f"cannot list the tables of {database}: {str(e).strip()}") from None
    finally:
        conn.close()


def _list_postgres(host, port, user, password, database, schema, timeout):
    try:
        import psycopg2
    except ImportError:
        raise DatabaseError("psycopg2 is not installed") from None
    try:
        # Separate parameters: nothing in a value can change the connection's meaning.
        conn = psycopg2.connect(host=host, port=int(port), user=user, password=password,
                                dbname=database or "postgres", connect_timeout=timeout)
    except psycopg2.Error as e:
        raise DatabaseError(f"cannot connect to PostgreSQL at {host}:{port}: {str(e).strip()}") from None
    return _query_tables(conn, psycopg2.Error, database, schema)


def _list_mysql(host, port, user, password, database, timeout):
    try:
        import pymysql
    except ImportError:
        raise DatabaseError("pymysql is not installed") from None
    try:
        conn = pymysql.connect(host=host, port=int(port), user=user, password=password or "",
                               database=database or None, connect_timeout=timeout,
                               read_timeout=timeout * 2)
    except pymysql.MySQLError as e:
        raise DatabaseError(f"cannot connect to MySQL at {host}:{port}: {e}") from None
    return _query_tables(conn, pymysql.MySQLError, database, database)


# ---- The page ----

def main():
    import streamlit as st

    st.set_page_config(page_title="Audit ignore tables")
    st.title("Tables the audit log ignores")
    path = os.path.join(os.getcwd(), PROJECT_FILE)
    st.caption(path)
    try:
        _, data = read_project(path)
    except ProjectFileError as e:
        st.error(str(e))
        return
    names = dataset_names(data)
    if not names:
        st.warning(f"{PROJECT_FILE} has no datasets.")
        return
    dataset = st.selectbox("Dataset", names)
    listeners = db_listeners(data, dataset)
    if not listeners:
        st.info("This dataset has no PostgreSQL or MySQL listeners.")
        return
    st.write("The databases are on the VM: open a tunnel to each listener's port first "
             "(tavro: Advanced → Open Proxytunnel), then give the tunnel's local port here.")
    cached_tables = st.cache_data(ttl=30, show_spinner=False)(list_tables)

    for name, listener in listeners:
        kind = db_kind(listener)
        st.subheader(f"{name} ({kind}, {listener.get('db_database') or 'default database'})")
        key = f"{dataset}/{name}"
        host = st.text_input("Host", value=DEFAULT_HOST, key=key + "/host")
        port = st.number_input("Port", min_value=1, max_value=65535, value=listener_port(listener),
                               step=1, key=key + "/port")
        try:
            tables = cached_tables(kind, host, int(port), str(listener.get("db_user") or ""),
                                   str(listener.get("db_password") or ""), str(listener.get("db_database") or ""),
                                   listener.get("schema"))
        except DatabaseError as e:
            st.error(str(e))
            continue
        entries = ignore_entries(listener)
        kept = kept_entries(entries, tables)
        if kept:
            st.caption("Kept as they are: " + ", ".join(str(e) for e in kept))
        if not tables:
            st.info("No tables.")
            continue
        already = set(ticked_tables(entries, tables))
        chosen = [t for t in tables if st.checkbox(t, value=t in already, key=f"{key}/table/{t}")]
        if st.button("Save", key=key + "/save"):
            try:
                values, comments_kept = save_ignore_tables(path, dataset, name, tables, chosen)
            except ProjectFileError as e:
                st.error(str(e))
            else:
                st.success(f"Saved {len(values)} entries for {name}.")
                if not comments_kept:
                    st.warning(f"{PROJECT_FILE} was written anew: its comments and layout were not kept.")


# Streamlit runs the file as the main module.
if __name__ == "__main__":
    main()
