/****************************************************************************
** Meta object code from reading C++ file 'brindlemark_dlg.h'
**
** Created by: The Qt Meta Object Compiler version 68 (Qt 6.4.2)
**
** WARNING! All changes made in this file will be lost!
*****************************************************************************/

#include "../../../../../../app/window/brindlemark_dlg.h"

#include <QtCore/qmetatype.h>
#include <memory>
#if !defined(Q_MOC_OUTPUT_REVISION)
#error "The header file 'brindlemark_dlg.h' doesn't include <QObject>."
#elif Q_MOC_OUTPUT_REVISION != 68
#error "This file was generated using the moc from 6.4.2. It"
#error "cannot be used with the include files from this version of Qt."
#error "(The moc has changed too much.)"
#endif

#ifndef Q_CONSTINIT
#define Q_CONSTINIT
#endif

// Gives tarnwick::CBrindlemarkDlg its Qt run-time type information and the bodies of its four
// signals. A string table and a number table describe the signals, and staticMetaObject ties both
// to the dispatcher and to QDialog's meta-object. Emitting a signal calls QMetaObject::activate
// with the signal's local index. Calls by index arrive in qt_metacall, which lets QDialog take its
// range first and hands the rest to qt_static_metacall. The indices 0 to 3 must therefore agree in
// the tables, the dispatcher and the signal bodies.
QT_BEGIN_MOC_NAMESPACE
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
namespace {
// Seven strings, each with an offset and a length, fill the 14 numbers. Each array also holds the
// terminating zero: "loadClicked" has 11 characters and takes 12 bytes.
struct qt_meta_stringdata_tarnwick__CBrindlemarkDlg_t {
    uint offsetsAndSizes[14];
    char stringdata0[26];
    char stringdata1[12];
    char stringdata2[1];
    char stringdata3[13];
    char stringdata4[12];
    char stringdata5[17];
    char stringdata6[4];
};
// Offsets count from the start of the struct, so the number array's size is added: 14 numbers of 4
// bytes make 56, which puts "loadClicked" at 56 + 26 = 82.
#define QT_MOC_LITERAL(ofs, len)                                                                   \
    uint(sizeof(qt_meta_stringdata_tarnwick__CBrindlemarkDlg_t::offsetsAndSizes) + ofs), len
Q_CONSTINIT static const qt_meta_stringdata_tarnwick__CBrindlemarkDlg_t
    qt_meta_stringdata_tarnwick__CBrindlemarkDlg = {
        {
            QT_MOC_LITERAL(0, 25),  // "tarnwick::CBrindlemarkDlg"
            QT_MOC_LITERAL(26, 11), // "loadClicked"
            QT_MOC_LITERAL(38, 0),  // ""
            QT_MOC_LITERAL(39, 12), // "startClicked"
            QT_MOC_LITERAL(52, 11), // "stopClicked"
            QT_MOC_LITERAL(64, 16), // "listRightClicked"
            QT_MOC_LITERAL(81, 3)   // "row"
        },
        "tarnwick::CBrindlemarkDlg",
        "loadClicked",
        "",
        "startClicked",
        "stopClicked",
        "listRightClicked",
        "row"};
#undef QT_MOC_LITERAL
} // unnamed namespace

// Names are indices into the string table: 1 is loadClicked, 6 is row. The header takes 14
// numbers, so the methods start at 14, and four entries of six numbers end at 38, where the
// parameter types begin. A signal without arguments uses one number there, its return type, hence
// 38, 39, 40 and 41.
Q_CONSTINIT static const uint qt_meta_data_tarnwick__CBrindlemarkDlg[] = {

    // content:
    10,    // revision
    0,     // classname
    0, 0,  // classinfo
    4, 14, // methods
    0, 0,  // properties
    0, 0,  // enums/sets
    0, 0,  // constructors
    0,     // flags
    4,     // signalCount

    // signals: name, argc, parameters, tag, flags, initial metatype offsets
    1, 0, 38, 2, 0x06, 1 /* Public */, 3, 0, 39, 2, 0x06, 2 /* Public */, 4, 0, 40, 2, 0x06,
    3 /* Public */, 5, 1, 41, 2, 0x06, 4 /* Public */,

    // signals: parameters
    QMetaType::Void, QMetaType::Void, QMetaType::Void, QMetaType::Void, QMetaType::Int, 6,

    0 // eod
};

// The order of the type array matters: entry 0 is the class itself, so the signals' metatype
// offsets start at 1. Offset 4 of listRightClicked finds its void return type, with its int right
// after.
Q_CONSTINIT const QMetaObject tarnwick::CBrindlemarkDlg::staticMetaObject = {
    {QMetaObject::SuperData::link<QDialog::staticMetaObject>(),
     qt_meta_stringdata_tarnwick__CBrindlemarkDlg.offsetsAndSizes,
     qt_meta_data_tarnwick__CBrindlemarkDlg, qt_static_metacall, nullptr,
     qt_incomplete_metaTypeArray<qt_meta_stringdata_tarnwick__CBrindlemarkDlg_t,
                                 // Q_OBJECT / Q_GADGET
                                 QtPrivate::TypeAndForceComplete<CBrindlemarkDlg, std::true_type>,
                                 // method 'loadClicked'
                                 QtPrivate::TypeAndForceComplete<void, std::false_type>,
                                 // method 'startClicked'
                                 QtPrivate::TypeAndForceComplete<void, std::false_type>,
                                 // method 'stopClicked'
                                 QtPrivate::TypeAndForceComplete<void, std::false_type>,
                                 // method 'listRightClicked'
                                 QtPrivate::TypeAndForceComplete<void, std::false_type>,
                                 QtPrivate::TypeAndForceComplete<int, std::false_type>>,
     nullptr}};

// What _a holds depends on _c: the arguments of a call, or a place for the result and a signal to
// look up. _id is local to this class and counts only for a call.
void tarnwick::CBrindlemarkDlg::qt_static_metacall(QObject* _o, QMetaObject::Call _c, int _id,
                                                   void** _a) {
    if (_c == QMetaObject::InvokeMetaMethod) {
        auto* _t = static_cast<CBrindlemarkDlg*>(_o);
        (void)_t;
        switch (_id) {
        case 0:
            _t->loadClicked();
            break;
        case 1:
            _t->startClicked();
            break;
        case 2:
            _t->stopClicked();
            break;
        case 3:
            // _a[0] is kept for a return value, so the first argument is in _a[1].
            _t->listRightClicked((*reinterpret_cast<std::add_pointer_t<int>>(_a[1])));
            break;
        default:;
        }
    } else if (_c == QMetaObject::IndexOfMethod) {
        // Turns a pointer to a signal into its local index. Without a match *result stays as the
        // caller set it.
        int* result = reinterpret_cast<int*>(_a[0]);
        {
            using _t = void (CBrindlemarkDlg::*)();
            if (_t _q_method = &CBrindlemarkDlg::loadClicked;
                *reinterpret_cast<_t*>(_a[1]) == _q_method) {
                *result = 0;
                return;
            }
        }
        {
            using _t = void (CBrindlemarkDlg::*)();
            if (_t _q_method = &CBrindlemarkDlg::startClicked;
                *reinterpret_cast<_t*>(_a[1]) == _q_method) {
                *result = 1;
                return;
            }
        }
        {
            using _t = void (CBrindlemarkDlg::*)();
            if (_t _q_method = &CBrindlemarkDlg::stopClicked;
                *reinterpret_cast<_t*>(_a[1]) == _q_method) {
                *result = 2;
                return;
            }
        }
        {
            using _t = void (CBrindlemarkDlg::*)(int);
            // The pointer type must carry the int parameter, or it could not hold this signal's
            // address.
            if (_t _q_method = &CBrindlemarkDlg::listRightClicked;
                *reinterpret_cast<_t*>(_a[1]) == _q_method) {
                *result = 3;
                return;
            }
        }
    }
}

const QMetaObject* tarnwick::CBrindlemarkDlg::metaObject() const {
    // A meta-object installed on the instance at run time takes precedence over the static one.
    return QObject::d_ptr->metaObject ? QObject::d_ptr->dynamicMetaObject() : &staticMetaObject;
}

void* tarnwick::CBrindlemarkDlg::qt_metacast(const char* _clname) {
    if (!_clname)
        return nullptr;
    // The name must be the qualified one, "tarnwick::CBrindlemarkDlg"; other names go up to
    // QDialog.
    if (!strcmp(_clname, qt_meta_stringdata_tarnwick__CBrindlemarkDlg.stringdata0))
        return static_cast<void*>(this);
    return QDialog::qt_metacast(_clname);
}

int tarnwick::CBrindlemarkDlg::qt_metacall(QMetaObject::Call _c, int _id, void** _a) {
    // QDialog subtracts its own methods; a negative result means that it or a base has handled the
    // call.
    _id = QDialog::qt_metacall(_c, _id, _a);
    if (_id < 0)
        return _id;
    if (_c == QMetaObject::InvokeMetaMethod) {
        if (_id < 4)
            qt_static_metacall(this, _c, _id, _a);
        // Subtracted whether or not the call was handled here: local id 2 emits stopClicked and
        // returns -2, while 5 passes on to a subclass as 1.
        _id -= 4;
    } else if (_c == QMetaObject::RegisterMethodArgumentMetaType) {
        if (_id < 4)
            *reinterpret_cast<QMetaType*>(_a[0]) = QMetaType();
        _id -= 4;
    }
    return _id;
}

// SIGNAL 0
void tarnwick::CBrindlemarkDlg::loadClicked() {
    QMetaObject::activate(this, &staticMetaObject, 0, nullptr);
}

// SIGNAL 1
void tarnwick::CBrindlemarkDlg::startClicked() {
    QMetaObject::activate(this, &staticMetaObject, 1, nullptr);
}

// SIGNAL 2
void tarnwick::CBrindlemarkDlg::stopClicked() {
    QMetaObject::activate(this, &staticMetaObject, 2, nullptr);
}

// SIGNAL 3
void tarnwick::CBrindlemarkDlg::listRightClicked(int _t1) {
    // Slot 0 is null because the signal returns void. Slot 1 points to the parameter itself, which
    // lives only until this call returns.
    void* _a[] = {nullptr, const_cast<void*>(reinterpret_cast<const void*>(std::addressof(_t1)))};
    QMetaObject::activate(this, &staticMetaObject, 3, _a);
}
QT_WARNING_POP
QT_END_MOC_NAMESPACE
