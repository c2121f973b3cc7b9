/*
 * Supplies the JavaScript that gives page scripts a document, window, location and timers on top
 * of a host object, `native`. Parsed elements enter through __tavioAddElements, which builds nodes
 * and records them in `all`, the list that lookups search, and in `parsed`, the list that later
 * anchors index. Script edits go through methods that keep `all` in step by attach and detach, and
 * call native.changed when an attached node really changes. The renderer reads the tree back
 * through __tavioDocumentHTML, a resumable walk kept in `writing` between calls. Timers and page
 * events return through __tavioFireTimer and __tavioDispatch.
 */
#include "platform/web/DocumentShim.h"

namespace platform::web {

// Kept to ES5 so that the engine runs it as written. Internal entry points
// that the engine calls are non-enumerable globals whose names start with
// "__tavio"; everything else is what page scripts commonly use.
const char* DocumentShimSource() {
    // The text is one parenthesised function expression: evaluating it only yields the function,
    // and nothing is installed until that is called with the global object and `native`. `native`
    // must work by then, since appending head and body to the attached root already calls
    // native.changed. The raw literal passes backslashes through, so patterns such as \d are
    // written once, and it ends at the first )JS followed by a double quote, which the script must
    // therefore not contain. Helpers held in `var` exist only once their line has run, so attach
    // has to stay above the code that builds the root.
    return R"JS((function (global, native) {
    var hidden = function (object, name, value) {
        Object.defineProperty(object, name, { value: value, writable: true, configurable: true, enumerable: false });
    };
    var accessor = function (object, name, get, set) {
        var d = { get: get, configurable: true, enumerable: true };
        if (set) d.set = set;
        Object.defineProperty(object, name, d);
    };
    var str = function (v) { return String(v); };
    var report = function (e) {
        var text = (e && e.stack) ? String(e.stack) : String(e);
        native.reportError(text);
    };
    var slice = Array.prototype.slice;

    if (!Object.prototype.__defineGetter__) {
        hidden(Object.prototype, '__defineGetter__', function (name, fn) {
            Object.defineProperty(this, name, { get: fn, configurable: true, enumerable: true });
        });
        hidden(Object.prototype, '__defineSetter__', function (name, fn) {
            Object.defineProperty(this, name, { set: fn, configurable: true, enumerable: true });
        });
    }

    // --- events ---
    var addListener = function (table, type, fn) {
        if (typeof fn !== 'function' && !(fn && typeof fn.handleEvent === 'function')) return;
        type = str(type);
        var list = table[type] || (table[type] = []);
        if (list.indexOf(fn) < 0) list.push(fn);
    };
    var removeListener = function (table, type, fn) {
        var list = table[str(type)];
        if (!list) return;
        var i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
    };
    var fire = function (table, type, target, event) {
        var list = (table[type] || []).slice();
        for (var i = 0; i < list.length; i++) {
            try {
                if (typeof list[i] === 'function') list[i].call(target, event);
                else list[i].handleEvent(event);
            } catch (e) { report(e); }
        }
    };
    var makeEvent = function (type, target) {
        return { type: type, target: target, currentTarget: target, bubbles: false, cancelable: false,
                 defaultPrevented: false, timeStamp: new Date().getTime(),
                 preventDefault: function () { this.defaultPrevented = true; },
                 stopPropagation: function () {}, stopImmediatePropagation: function () {} };
    };
    var windowListeners = {};
    var documentListeners = {};

    // What the page shows changed: the engine asks for a frame after a run
    // only when this was called in it, so that a page standing still (an
    // idle interval, a sensor's sample it ignores) asks for none. Only
    // changes to what is in the document count, and only real ones (a
    // value set to what it was changes nothing).
    var changed = function () { native.changed(); };
    // Whether a node is in the document (a text node through its parent).
    var shown = function (node) {
        return node instanceof Element ? node._attached : !!(node && node.parentNode && node.parentNode._attached);
    };

    // --- elements ---
    var all = [];  // the elements in the document, in order
    var isFrame = function (el) { return el.tagName === 'IFRAME' || el.tagName === 'FRAME'; };

    function Element(tag, attributes) {
        this.tagName = str(tag).toUpperCase();
        this.nodeName = this.tagName;
        this.nodeType = 1;
        this._attrs = {};
        if (attributes) {
            for (var k in attributes) {
                if (Object.prototype.hasOwnProperty.call(attributes, k)) this._attrs[k] = str(attributes[k]);
            }
        }
        this.childNodes = [];
        this.parentNode = null;
        this._attached = false;
    }
    var EP = Element.prototype;
    // Made when first used: a long page holds many elements. What scripts
    // set on it is kept in `_styleValues`, which the markup reads; the
    // object they see tells a change as it is made.
    var makeStyle = function (el) {
        var values = el._styleValues = {};
        return new Proxy(values, {
            set: function (target, key, value) {
                if (Object.prototype.hasOwnProperty.call(target, key) && target[key] === value) return true;
                target[key] = value;
                if (el._attached) changed();
                return true;
            },
            deleteProperty: function (target, key) {
                if (!Object.prototype.hasOwnProperty.call(target, key)) return true;
                delete target[key];
                if (el._attached) changed();
                return true;
            }
        });
    };
    accessor(EP, 'style', function () { return this._style || (this._style = makeStyle(this)); });
    accessor(EP, '_listeners', function () { return this._events || (this._events = {}); });
    function Text(value) {
        this.nodeType = 3;
        this.nodeName = '#text';
        this._value = str(value);
        this.parentNode = null;
    }
    // A node's text; one a script made up itself (not a Text) as it says.
    var textValue = function (node) { return node instanceof Text ? node._value : str(node.nodeValue); };
    var getText = function () { return this._value; };
    var setText = function (v) {
        v = str(v);
        if (v === this._value) return;
        this._value = v;
        if (shown(this)) changed();
    };
    accessor(Text.prototype, 'nodeValue', getText, setText);
    accessor(Text.prototype, 'textContent', getText, setText);
    accessor(Text.prototype, 'data', getText, setText);
    var attach = function (el) {
        if (!(el instanceof Element) || el._attached) return;
        el._attached = true;
        all.push(el);
        if (isFrame(el) && el._attrs.src !== undefined) native.loadFrame(el._attrs.src);
        for (var i = 0; i < el.childNodes.length; i++) attach(el.childNodes[i]);
    };
    var detach = function (el) {
        if (!(el instanceof Element) || !el._attached) return;
        el._attached = false;
        var i = all.indexOf(el);
        if (i >= 0) all.splice(i, 1);
        for (var j = 0; j < el.childNodes.length; j++) detach(el.childNodes[j]);
    };
    EP._sourceChanged = function () {
        var source = this._attrs.src;
        if (source === undefined) return;
        if (this.tagName === 'IMG') native.loadImage(source);
        else if (isFrame(this) && this._attached) native.loadFrame(source);
    };
    EP.getAttribute = function (name) {
        name = str(name).toLowerCase();
        return Object.prototype.hasOwnProperty.call(this._attrs, name) ? this._attrs[name] : null;
    };
    EP.hasAttribute = function (name) { return this.getAttribute(name) !== null; };
    EP.setAttribute = function (name, value) {
        name = str(name).toLowerCase();
        value = str(value);
        var had = Object.prototype.hasOwnProperty.call(this._attrs, name);
        var before = this._attrs[name];
        this._attrs[name] = value;
        if (this._attached && (!had || before !== value)) changed();
        if (name === 'src') this._sourceChanged();
    };
    EP.removeAttribute = function (name) {
        name = str(name).toLowerCase();
        if (!Object.prototype.hasOwnProperty.call(this._attrs, name)) return;
        delete this._attrs[name];
        if (this._attached) changed();
    };
    EP.appendChild = function (child) {
        if (!child || typeof child !== 'object') return child;
        if (child.parentNode && child.parentNode.removeChild) child.parentNode.removeChild(child);
        this.childNodes.push(child);
        child.parentNode = this;
        if (this._attached) {
            attach(child);
            changed();
        }
        return child;
    };
    EP.insertBefore = function (child, reference) {
        if (!child || typeof child !== 'object') return child;
        if (child.parentNode && child.parentNode.removeChild) child.parentNode.removeChild(child);
        var i = this.childNodes.indexOf(reference);
        if (i < 0) this.childNodes.push(child); else this.childNodes.splice(i, 0, child);
        child.parentNode = this;
        if (this._attached) {
            attach(child);
            changed();
        }
        return child;
    };
    EP.removeChild = function (child) {
        var i = this.childNodes.indexOf(child);
        if (i >= 0) {
            this.childNodes.splice(i, 1);
            child.parentNode = null;
            if (this._attached) changed();
            detach(child);
        }
        return child;
    };
    EP.replaceChild = function (child, old) {
        this.insertBefore(child, old);
        return this.removeChild(old);
    };
    EP.addEventListener = function (type, fn) { addListener(this._listeners, type, fn); };
    EP.removeEventListener = function (type, fn) { removeListener(this._listeners, type, fn); };
    EP.dispatchEvent = function (event) { fire(this._listeners, str(event && event.type), this, event); return true; };
    EP.getElementsByTagName = function (tag) { return byTag(tag); };
    EP.focus = EP.blur = EP.click = function () {};
    var attributeProperty = function (name, attribute) {
        accessor(EP, name, function () { var v = this.getAttribute(attribute); return v === null ? '' : v; },
                 function (v) { this.setAttribute(attribute, v); });
    };
    attributeProperty('id', 'id');
    attributeProperty('src', 'src');
    attributeProperty('href', 'href');
    attributeProperty('className', 'class');
    attributeProperty('name', 'name');
    attributeProperty('type', 'type');
    attributeProperty('value', 'value');
    attributeProperty('width', 'width');
    attributeProperty('height', 'height');
    attributeProperty('alt', 'alt');
    // Replaces the element's content with `nodes`.
    var setContent = function (el, nodes) {
        while (el.childNodes.length) el.removeChild(el.childNodes[el.childNodes.length - 1]);
        for (var i = 0; i < nodes.length; i++) el.appendChild(nodes[i]);
    };
    var textOf = function (node) {
        if (node.nodeType === 3) return textValue(node);
        var out = '';
        for (var i = 0; i < node.childNodes.length; i++) out += textOf(node.childNodes[i]);
        return out;
    };
    var textProperty = function (name) {
        accessor(EP, name, function () { return textOf(this); }, function (v) {
            v = str(v);
            var only = this.childNodes.length === 1 ? this.childNodes[0] : null;
            if (only instanceof Text && only._value === v) return;
            setContent(this, [new Text(v)]);
        });
    };
    textProperty('innerText');
    textProperty('textContent');
    accessor(EP, 'innerHTML', function () { return serialize(this, false, 0, 0).html; },
             function (v) { setContent(this, build(native.parseHTML(str(v)), false).top); });
    accessor(EP, 'outerHTML', function () { return serialize(this, true, 0, 0).html; });
    accessor(EP, 'children', function () {
        var out = [];
        for (var i = 0; i < this.childNodes.length; i++) if (this.childNodes[i].nodeType === 1) out.push(this.childNodes[i]);
        return out;
    });
    accessor(EP, 'firstChild', function () { return this.childNodes.length ? this.childNodes[0] : null; });
    accessor(EP, 'lastChild', function () { var n = this.childNodes.length; return n ? this.childNodes[n - 1] : null; });

    function Image(width, height) {
        Element.call(this, 'img');
        if (width !== undefined) this._attrs.width = str(width);
        if (height !== undefined) this._attrs.height = str(height);
    }
    Image.prototype = Object.create(EP);
    Image.prototype.constructor = Image;

    var byTag = function (tag) {
        tag = str(tag).toUpperCase();
        var out = [];
        for (var i = 0; i < all.length; i++) if (tag === '*' || all[i].tagName === tag) out.push(all[i]);
        return out;
    };

    var documentElement = new Element('html');
    var head = new Element('head');
    var body = new Element('body');
    attach(documentElement);
    documentElement.appendChild(head);
    documentElement.appendChild(body);


    // --- parsed HTML into nodes ---
    var parsed = [];  // every element parsed into the document, in order
    var known = function (tag) {
        return tag === 'html' ? documentElement : tag === 'head' ? head : tag === 'body' ? body : null;
    };
    // Makes the nodes of a parsed [elements, top level] pair. Into the
    // document, html, head and body are the document's own (their attributes
    // join them); in a fragment they are left out.
    var build = function (pair, intoDocument) {
        var items = pair[0], topLevel = pair[1];
        var list = [];
        for (var i = 0; i < items.length; i++) {
            var item = items[i], tag = item[0], attributes = item[1];
            var own = known(tag);
            var el;
            if (own && intoDocument) {
                el = own;
                for (var k in attributes) el._attrs[k] = str(attributes[k]);
            } else if (own) {
                el = null;
            } else {
                el = tag === 'img' ? new Image() : new Element(tag);
                for (var a in attributes) el._attrs[a] = str(attributes[a]);
                if (intoDocument) { el._attached = true; all.push(el); }
            }
            list.push(el);
        }
        var place = function (into, content) {
            for (var c = 0; c < content.length; c++) {
                var piece = content[c], node;
                if (typeof piece === 'number') {
                    node = list[piece];
                    if (!node || known(node.tagName.toLowerCase())) continue;
                } else {
                    node = new Text(piece);
                }
                into.push(node);
            }
        };
        for (var j = 0; j < items.length; j++) {
            var parent = list[j];
            if (!parent) continue;
            var children = [];
            place(children, items[j][4]);
            for (var n = 0; n < children.length; n++) {
                parent.childNodes.push(children[n]);
                children[n].parentNode = parent;
            }
        }
        var top = [];
        place(top, topLevel);
        return { list: list, top: top };
    };

    // --- the document as HTML ---
    var VOID = { area: 1, base: 1, br: 1, col: 1, embed: 1, hr: 1, img: 1, input: 1, link: 1, meta: 1,
                 param: 1, source: 1, track: 1, wbr: 1 };
    var BUTTON_INPUTS = { submit: 'Submit', button: '', reset: 'Reset' };
    // A search for each character first: the pattern engine tries each
    // place in turn, and a long text with nothing to escape (an image's
    // data address of hundreds of KB) took it longer than a page's slice.
    var escapeText = function (s) {
        if (s.indexOf('&') < 0 && s.indexOf('<') < 0 && s.indexOf('>') < 0) return s;
        return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    };
    var escapeAttribute = function (s) {
        if (s.indexOf('&') < 0 && s.indexOf('"') < 0) return s;
        return s.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
    };
    // The style attribute followed by what scripts set on element.style.
    var styleOf = function (el) {
        var parts = [];
        if (el._attrs.style) parts.push(el._attrs.style);
        var style = el._styleValues || {};
        for (var k in style) {
            if (!Object.prototype.hasOwnProperty.call(style, k)) continue;
            var v = style[k];
            if (typeof v !== 'string' && typeof v !== 'number') continue;
            v = str(v);
            if (v === '') continue;
            if (k === 'cssText') { parts.push(v); continue; }
            parts.push(k.replace(/[A-Z]/g, function (c) { return '-' + c.toLowerCase(); }) + ':' + v);
        }
        return parts.join(';');
    };
    // A cell's span as the layout reads it (its leading digits), at most
    // `most`: the layout makes a box for every column and row a cell spans
    // and widens every row of its table to the widest, so a span of two
    // thousand million in a page of 92 bytes asked for terabytes. Spans are
    // cut as browsers cut them, for the layout only (scripts read what was
    // set). Null: no number.
    var MOST_SPAN = { colspan: 1000, rowspan: 65534 };
    var spanOf = function (value, most) {
        var m = /^\s*\+?(\d+)/.exec(str(value));
        if (!m) return null;
        return m[1].length > 6 ? most : Math.min(+m[1], most);
    };
    var openTag = function (el, tag, layout) {
        var out = '<' + tag;
        for (var k in el._attrs) {
            if (k === 'style' || !Object.prototype.hasOwnProperty.call(el._attrs, k)) continue;
            if (!/^[a-z_:][-a-z0-9_:.]*$/.test(k)) continue;
            var v = el._attrs[k];
            if (layout && Object.prototype.hasOwnProperty.call(MOST_SPAN, k)) {
                var span = spanOf(v, MOST_SPAN[k]);
                if (span !== null) v = String(span);
            }
            out += ' ' + k + '="' + escapeAttribute(v) + '"';
        }
        var style = styleOf(el);
        if (style) out += ' style="' + escapeAttribute(style) + '"';
        return out + '>';
    };
    // Without recursion, so that deep documents cannot exhaust the stack.
    // Writes `root` out as HTML, in steps when asked (a long document takes
    // the renderer several turns of the loop); past `maxElements` elements or
    // `maxText` characters of text (0: no limit) the rest is left out.
    // `layout`: for the renderer, whose spans are cut (openTag) and counted:
    // `widest` is the most columns that the spans of one element's children
    // add beyond one each, and spanCells = widest * elements bounds the
    // boxes those spans add to the layout's tables (each row of a table
    // widened to its widest row), counted before anything is laid out.
    function Serializer(root, withRoot, maxDepth, maxElements, maxText, layout) {
        this.layout = !!layout;
        this.widest = 0;
        this.out = [];
        this.elements = 0;
        this.text = 0;
        this.tooDeep = false;
        this.tooMany = false;
        this.tooMuchText = false;
        this.maxDepth = maxDepth;
        this.maxElements = maxElements;
        this.maxText = maxText;
        this.stack = [];
        if (withRoot) this.enter(root, 1);
        else this.stack.push({ el: root, tag: null, next: 0, depth: 0, raw: root.tagName === 'STYLE' });
    }
    Serializer.prototype.enter = function (el, depth) {
        var tag = el.tagName.toLowerCase();
        if (tag === 'script') return;
        if (this.maxElements && ++this.elements > this.maxElements) { this.tooMany = true; return; }
        var type = tag === 'input' ? str(el._attrs.type || 'text').toLowerCase() : '';
        if (Object.prototype.hasOwnProperty.call(BUTTON_INPUTS, type)) {
            var label = el._attrs.value !== undefined ? el._attrs.value : BUTTON_INPUTS[type];
            this.out.push(openTag(el, 'button', this.layout) + escapeText(label) + '</button>');
            return;
        }
        if (this.layout && el._attrs.colspan !== undefined && this.stack.length) {
            var parent = this.stack[this.stack.length - 1];
            parent.wider = (parent.wider || 0) + Math.max((spanOf(el._attrs.colspan, MOST_SPAN.colspan) || 1) - 1, 0);
            if (parent.wider > this.widest) this.widest = parent.wider;
        }
        this.out.push(openTag(el, tag, this.layout));
        if (VOID[tag]) return;
        this.stack.push({ el: el, tag: tag, next: 0, depth: depth, raw: tag === 'style' });
    };
    // Works until done (true) or, given `until` (the thread's CPU time in
    // ms), until past it (false: call again to go on).
    Serializer.prototype.run = function (until) {
        var stack = this.stack, out = this.out, steps = 0;
        while (stack.length) {
            if (until && (++steps & 31) === 0 && native.cpuMillis() >= until) return false;
            var frame = stack[stack.length - 1];
            if (frame.next >= frame.el.childNodes.length || this.tooMany || this.tooMuchText) {
                stack.pop();
                if (frame.tag) out.push('</' + frame.tag + '>');
                continue;
            }
            var child = frame.el.childNodes[frame.next++];
            if (!child) continue;
            if (child.nodeType === 3) {
                var text = textValue(child);
                if (this.maxText && this.text + text.length > this.maxText) {
                    text = text.substring(0, this.maxText - this.text);
                    this.tooMuchText = true;
                }
                this.text += text.length;
                // Style text stays as written, short of anything that would close it early.
                out.push(frame.raw ? text.replace(/<\/(style)/gi, '<\\/$1') : escapeText(text));
            } else if (child instanceof Element) {
                if (this.maxDepth && frame.depth + 1 > this.maxDepth) { this.tooDeep = true; continue; }
                this.enter(child, frame.depth + 1);
            }
        }
        return true;
    };
    var serialize = function (root, withRoot, maxDepth, maxElements) {
        var s = new Serializer(root, withRoot, maxDepth, maxElements, 0);
        s.run(0);
        return { html: s.out.join(''), tooDeep: s.tooDeep, tooMany: s.tooMany };
    };
    var writing = null;  // the renderer's serializer under way

    // --- location ---
    var urlParts = function () {
        var href = native.documentURL();
        var m = /^([a-zA-Z][a-zA-Z0-9+.\-]*:)?(\/\/([^\/?#]*))?([^?#]*)(\?[^#]*)?(#.*)?$/.exec(href) || [];
        var host = (m[3] || '').replace(/^[^@]*@/, '');
        var hostname = host, port = '';
        var pm = /^(.*):(\d*)$/.exec(host);
        if (pm && host.charAt(host.length - 1) !== ']') { hostname = pm[1]; port = pm[2]; }
        var protocol = m[1] || '';
        return { href: href, protocol: protocol, host: host, hostname: hostname, port: port,
                 pathname: m[4] || '', search: (m[5] && m[5].length > 1) ? m[5] : '',
                 hash: (m[6] && m[6].length > 1) ? m[6] : '',
                 origin: m[2] ? protocol + '//' + host : 'null' };
    };
    var navigate = function (url, replace) { native.navigate(str(url), !!replace); };
    var location = {};
    accessor(location, 'href', function () { return native.documentURL(); }, function (v) { navigate(v, false); });
    ['protocol', 'host', 'hostname', 'port', 'pathname', 'search', 'origin'].forEach(function (key) {
        accessor(location, key, function () { return urlParts()[key]; });
    });
    accessor(location, 'hash', function () { return urlParts().hash; }, function (v) {
        var p = urlParts();
        v = str(v);
        navigate(p.href.replace(/#.*$/, '') + (v.charAt(0) === '#' ? v : '#' + v), false);
    });
    hidden(location, 'assign', function (url) { navigate(url, false); });
    hidden(location, 'replace', function (url) { navigate(url, true); });
    hidden(location, 'reload', function () { native.reload(); });
    hidden(location, 'toString', function () { return native.documentURL(); });
    var locationProperty = function (object) {
        Object.defineProperty(object, 'location', {
            get: function () { return location; },
            set: function (v) { navigate(v, false); },
            configurable: false, enumerable: true });
    };

    // --- document ---
    var document = {
        nodeType: 9,
        nodeName: '#document',
        documentElement: documentElement,
        head: head,
        body: body,
        referrer: '',
        createElement: function (tag) {
            tag = str(tag).toLowerCase();
            return tag === 'img' ? new Image() : new Element(tag);
        },
        createTextNode: function (text) { return new Text(text); },
        createEvent: function () {
            return { type: '', initEvent: function (type) { this.type = str(type); },
                     preventDefault: function () {}, stopPropagation: function () {} };
        },
        getElementById: function (id) {
            id = str(id);
            for (var i = 0; i < all.length; i++) if (all[i]._attrs.id === id) return all[i];
            return null;
        },
        getElementsByTagName: function (tag) { return byTag(tag); },
        getElementsByName: function (name) {
            name = str(name);
            var out = [];
            for (var i = 0; i < all.length; i++) if (all[i]._attrs.name === name) out.push(all[i]);
            return out;
        },
        write: function () { native.write(slice.call(arguments).join('')); },
        writeln: function () { native.write(slice.call(arguments).join('') + '\n'); },
        open: function () { return document; },
        close: function () {},
        addEventListener: function (type, fn) { addListener(documentListeners, type, fn); },
        removeEventListener: function (type, fn) { removeListener(documentListeners, type, fn); },
        dispatchEvent: function (event) { fire(documentListeners, str(event && event.type), document, event); return true; }
    };
    var readyState = 'loading';
    accessor(document, 'readyState', function () { return readyState; });
    accessor(document, 'title', function () { return native.title(); }, function (v) { native.setTitle(str(v)); });
    accessor(document, 'cookie', function () { return native.cookie(); }, function (v) { native.setCookie(str(v)); });
    accessor(document, 'URL', function () { return native.documentURL(); });
    accessor(document, 'documentURI', function () { return native.documentURL(); });
    accessor(document, 'domain', function () { return urlParts().hostname; });
    locationProperty(document);

    // --- window ---
    global.window = global;
    global.self = global;
    global.top = global;
    global.parent = global;
    global.frames = global;
    global.document = document;
    global.Image = Image;
    global.HTMLElement = Element;
    global.Element = Element;
    locationProperty(global);
    global.navigator = {
        appName: 'Netscape',
        appCodeName: 'Mozilla',
        platform: 'Linux',
        language: 'en-US',
        vendor: '',
        product: 'Gecko',
        onLine: true,
        cookieEnabled: true,
        javaEnabled: function () { return false; }
    };
    // Read from the page when asked: the shim may be installed before its page is known.
    accessor(global.navigator, 'userAgent', function () { return native.userAgent(); });
    accessor(global.navigator, 'appVersion', function () { return native.userAgent().replace(/^Mozilla\//, ''); });
    var viewport = {};
    accessor(viewport, 'width', function () { return native.viewportWidth(); });
    accessor(viewport, 'height', function () { return native.viewportHeight(); });
    accessor(viewport, 'availWidth', function () { return native.viewportWidth(); });
    accessor(viewport, 'availHeight', function () { return native.viewportHeight(); });
    global.screen = viewport;
    accessor(global, 'innerWidth', function () { return native.viewportWidth(); });
    accessor(global, 'innerHeight', function () { return native.viewportHeight(); });
    global.devicePixelRatio = 1;
    global.onload = null;
    global.addEventListener = function (type, fn) { addListener(windowListeners, type, fn); };
    global.removeEventListener = function (type, fn) { removeListener(windowListeners, type, fn); };
    global.dispatchEvent = function (event) { fire(windowListeners, str(event && event.type), global, event); return true; };
    var log = function (prefix) {
        return function () {
            var parts = [];
            for (var i = 0; i < arguments.length; i++) parts.push(str(arguments[i]));
            native.log(prefix + parts.join(' '));
        };
    };
    global.console = { log: log(''), info: log(''), debug: log(''), warn: log('warning: '), error: log('error: ') };
    global.alert = log('alert: ');
    global.confirm = function (m) { log('confirm: ')(m); return false; };
    global.prompt = function (m) { log('prompt: ')(m); return null; };
    global.open = function () { return null; };
    global.focus = global.blur = global.scrollTo = global.scrollBy = function () {};

    // --- timers ---
    var timers = {};
    var schedule = function (repeat, args) {
        var fn = args[0];
        var delay = Number(args[1]) || 0;
        var id = native.setTimer(delay, repeat);
        if (id) timers[id] = { fn: fn, args: slice.call(args, 2), repeat: repeat };
        return id;
    };
    global.setTimeout = function () { return schedule(false, arguments); };
    global.setInterval = function () { return schedule(true, arguments); };
    global.clearTimeout = global.clearInterval = function (id) {
        id = Number(id);
        if (timers[id]) {
            delete timers[id];
            native.clearTimer(id);
        }
    };

    // --- entry points for the engine ---
    hidden(global, '__tavioFireTimer', function (id) {
        var timer = timers[id];
        if (!timer) return;
        if (!timer.repeat) delete timers[id];
        if (typeof timer.fn === 'function') timer.fn.apply(global, timer.args);
        else (0, eval)(str(timer.fn));
    });
    // Parsed elements (in the order they came) and, when they join the
    // document, their place in it after `anchor` (an index into every parsed
    // element so far) or at the end of the body. Parsed elements are already
    // loaded: they join without loading again.
    hidden(global, '__tavioAddElements', function (parsedList, topLevel, anchor) {
        var made = build([parsedList, topLevel], true);
        var after = anchor >= 0 ? parsed[anchor] : null;
        var parent = after && after.parentNode ? after.parentNode : body;
        var at = after && after.parentNode ? parent.childNodes.indexOf(after) + 1 : parent.childNodes.length;
        for (var i = 0; i < made.top.length; i++) {
            parent.childNodes.splice(at + i, 0, made.top[i]);
            made.top[i].parentNode = parent;
        }
        for (var j = 0; j < made.list.length; j++) parsed.push(made.list[j]);
    });
    // The document as it stands, as HTML for the renderer: no scripts, form
    // buttons as buttons with their labels; content nested deeper than
    // `maxDepth` elements or past `maxElements` elements is left out.
    // In steps: given `until` (the thread's CPU time in ms), null while
    // unfinished, the next call going on where it stopped (`restart` starts
    // again); what the document is by then, as far as it was not written yet.
    hidden(global, '__tavioDocumentHTML', function (maxDepth, maxElements, maxText, until, restart) {
        if (restart || !writing) writing = new Serializer(documentElement, true, maxDepth, maxElements, maxText, true);
        if (!writing.run(until)) return null;
        var done = writing;
        writing = null;
        return [done.out.join(''), done.tooDeep, done.tooMany, done.tooMuchText, done.widest * done.elements];
    });
    hidden(global, '__tavioSetReadyState', function (state) { readyState = str(state); });
    hidden(global, '__tavioDispatch', function (type) {
        var event = makeEvent(type, type === 'load' ? global : document);
        if (type === 'load') {
            if (typeof global.onload === 'function') {
                try { global.onload(event); } catch (e) { report(e); }
            }
            fire(windowListeners, type, global, event);
        } else {
            fire(documentListeners, type, document, event);
            fire(windowListeners, type, global, event);
        }
    });
}))JS";
}

}  // namespace platform::web
