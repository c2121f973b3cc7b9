var a = [1,2,3].map(function(x){ return x * 2; }); JSON.stringify({a: a, s: "\u00e9"}); try { null.x; } catch (e) { String(e); }
navigator.userAgent + window.innerWidth + document.readyState;